#include "core/web/name_skeleton.h"

#include <unicode/ucol.h>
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

struct CollatorCloser {
  void operator()(UCollator* coll) const { ucol_close(coll); }
};

// Compares at the first strength only, as the database's case- and accent-blind collations do;
// one per thread, since a collator is not shared between threads.
UCollator* primaryCollator() {
  thread_local const std::unique_ptr<UCollator, CollatorCloser> coll = [] {
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<UCollator, CollatorCloser> made(ucol_open("", &status));
    if (U_FAILURE(status)) return std::unique_ptr<UCollator, CollatorCloser>();
    ucol_setStrength(made.get(), UCOL_PRIMARY);
    return made;
  }();
  return coll.get();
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

NameMix misleadingMix(std::string_view name) {
  const USpoofChecker* sc = checker();
  if (sc == nullptr || name.size() > static_cast<size_t>(INT32_MAX)) return NameMix::kNone;
  UErrorCode status = U_ZERO_ERROR;
  const int32_t flags =
      uspoof_checkUTF8(sc, name.data(), static_cast<int32_t>(name.size()), nullptr, &status);
  if (U_FAILURE(status) || flags == 0) return NameMix::kNone;
  // Digits of another kind are Common script, so a name that fails the script rule mixes
  // scripts whatever its digits are.
  if ((flags & USPOOF_RESTRICTION_LEVEL) != 0) return NameMix::kScripts;
  return (flags & USPOOF_MIXED_NUMBERS) != 0 ? NameMix::kDigits : NameMix::kScripts;
}

bool mixesScriptsMisleadingly(std::string_view name) {
  return misleadingMix(name) != NameMix::kNone;
}

bool skeletonsMayMatch(std::string_view a, std::string_view b) {
  if (a == b) return true;
  UCollator* coll = primaryCollator();
  if (coll == nullptr || a.size() > static_cast<size_t>(INT32_MAX) ||
      b.size() > static_cast<size_t>(INT32_MAX)) {
    return true;
  }
  UErrorCode status = U_ZERO_ERROR;
  const UCollationResult order =
      ucol_strcollUTF8(coll, a.data(), static_cast<int32_t>(a.size()), b.data(),
                       static_cast<int32_t>(b.size()), &status);
  return U_FAILURE(status) || order == UCOL_EQUAL;
}

}  // namespace nb
