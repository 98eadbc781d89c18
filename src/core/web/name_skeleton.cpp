#include "core/web/name_skeleton.h"

#include <unicode/uspoof.h>

#include <memory>

#include "core/web/text.h"

namespace nb {
namespace {

struct CheckerCloser {
  void operator()(USpoofChecker* checker) const { uspoof_close(checker); }
};
using Checker = std::unique_ptr<USpoofChecker, CheckerCloser>;

// Set up once and never changed after, so threads may share it.
Checker makeChecker() {
  UErrorCode status = U_ZERO_ERROR;
  Checker checker(uspoof_open(&status));
  if (U_FAILURE(status)) return nullptr;
  uspoof_setChecks(checker.get(), USPOOF_RESTRICTION_LEVEL | USPOOF_MIXED_NUMBERS, &status);
  uspoof_setRestrictionLevel(checker.get(), USPOOF_HIGHLY_RESTRICTIVE);
  if (U_FAILURE(status)) return nullptr;
  return checker;
}

const USpoofChecker* checker() {
  static const Checker shared = makeChecker();
  return shared.get();
}

}  // namespace

std::string nameSkeleton(std::string_view name) {
  const USpoofChecker* sc = checker();
  if (sc == nullptr || name.size() > static_cast<size_t>(INT32_MAX / 32)) {
    return utf8Truncate(name, kNameSkeletonMaxChars);
  }
  const auto length = static_cast<int32_t>(name.size());
  std::string skeleton(name.size() * 4 + 16, '\0');
  UErrorCode status = U_ZERO_ERROR;
  int32_t written = uspoof_getSkeletonUTF8(sc, 0, name.data(), length, skeleton.data(),
                                           static_cast<int32_t>(skeleton.size()), &status);
  if (status == U_BUFFER_OVERFLOW_ERROR) {
    skeleton.assign(static_cast<size_t>(written) + 1, '\0');
    status = U_ZERO_ERROR;
    written = uspoof_getSkeletonUTF8(sc, 0, name.data(), length, skeleton.data(),
                                     static_cast<int32_t>(skeleton.size()), &status);
  }
  if (U_FAILURE(status)) return utf8Truncate(name, kNameSkeletonMaxChars);
  skeleton.resize(static_cast<size_t>(written));
  return utf8Truncate(skeleton, kNameSkeletonMaxChars);
}

bool mixesScriptsMisleadingly(std::string_view name) {
  const USpoofChecker* sc = checker();
  if (sc == nullptr || name.size() > static_cast<size_t>(INT32_MAX)) return false;
  UErrorCode status = U_ZERO_ERROR;
  const int32_t flags =
      uspoof_checkUTF8(sc, name.data(), static_cast<int32_t>(name.size()), nullptr, &status);
  return U_SUCCESS(status) && flags != 0;
}

}  // namespace nb
