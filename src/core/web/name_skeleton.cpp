#include "core/web/name_skeleton.h"

#include <unicode/uchar.h>
#include <unicode/ustring.h>
#include <unicode/ucol.h>
#include <unicode/unorm2.h>
#include <unicode/uscript.h>
#include <unicode/uspoof.h>
#include <unicode/utf16.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <memory>

#include "core/web/text.h"
#include "core/web/utf8_codec.h"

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

// Line feed, vertical tab, form feed, carriage return, next line, line and paragraph separator.
bool breaksLine(UChar32 c) {
  return (c >= 0x0A && c <= 0x0D) || c == 0x85 || c == 0x2028 || c == 0x2029;
}

// Letters that no mark turns into another letter: an accent on one of them (or on a digit, a
// sign or a Han or Hangul character) leaves it as it reads. Marks on the letters of other
// scripts (the vowel signs and viramas of Devanagari, Tamil or Bengali, the voicing marks of
// kana) make other letters.
bool decoratedByMarks(UChar32 base) {
  UErrorCode status = U_ZERO_ERROR;
  const UScriptCode script = uscript_getScript(base, &status);
  if (U_FAILURE(status)) return false;
  return script == USCRIPT_LATIN || script == USCRIPT_GREEK || script == USCRIPT_CYRILLIC ||
         script == USCRIPT_COMMON || script == USCRIPT_HAN || script == USCRIPT_HANGUL;
}

// The blocks of combining diacritics, which no script writes its letters with.
bool decoratingMark(UChar32 mark) {
  switch (ublock_getCode(mark)) {
    case UBLOCK_COMBINING_DIACRITICAL_MARKS:
    case UBLOCK_COMBINING_DIACRITICAL_MARKS_EXTENDED:
    case UBLOCK_COMBINING_DIACRITICAL_MARKS_SUPPLEMENT:
    case UBLOCK_COMBINING_MARKS_FOR_SYMBOLS:
    case UBLOCK_COMBINING_HALF_MARKS:
      return true;
    default:
      return false;
  }
}

// Calls `take` with each code point of the canonical decomposition of `c` (c itself when it
// has none), so that the accent of a precomposed letter comes apart from it.
template <typename Take>
void forEachDecomposed(UChar32 c, Take take) {
  UErrorCode status = U_ZERO_ERROR;
  const UNormalizer2* nfd = unorm2_getNFDInstance(&status);
  UChar parts[32];
  const int32_t length =
      U_FAILURE(status) ? -1 : unorm2_getDecomposition(nfd, c, parts, 32, &status);
  if (U_FAILURE(status) || length < 0) return take(c);
  for (int32_t i = 0; i < length;) {
    UChar32 part;
    U16_NEXT(parts, i, length, part);
    take(part);
  }
}

// The zero-width joiner and non-joiner: a name keeps them only where its script needs them,
// and spelt with or without one it reads as the same name.
bool isJoiner(UChar32 c) { return c == 0x200C || c == 0x200D; }

// The name without joiners and without the combining marks that only decorate the letter
// before them: marks the database's collation does not know yet would otherwise tell apart
// names that read the same. Decided on the name as written, before the skeleton maps its
// letters to look-alikes of other scripts. Bytes that are not UTF-8 are kept.
std::string withoutDecorations(std::string_view name) {
  std::string out;
  out.reserve(name.size());
  const auto length = static_cast<int32_t>(name.size());
  bool base_decorated = false;
  for (int32_t i = 0; i < length;) {
    const int32_t start = i;
    UChar32 c;
    U8_NEXT(name.data(), i, length, c);
    if (c < 0) {
      out.append(name, static_cast<size_t>(start), static_cast<size_t>(i - start));
      base_decorated = false;
      continue;
    }
    if (isJoiner(c)) continue;
    forEachDecomposed(c, [&](UChar32 part) {
      const bool mark = (U_GET_GC_MASK(part) & U_GC_M_MASK) != 0;
      if (mark && (base_decorated || decoratingMark(part))) return;
      if (!mark) base_decorated = decoratedByMarks(part);
      detail::appendUtf8(out, static_cast<char32_t>(part));
    });
  }
  return out;
}

std::string confusableSkeleton(const USpoofChecker* sc, std::string_view name) {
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
  if (U_FAILURE(status)) return std::string(name);
  skeleton.resize(static_cast<size_t>(written));
  return skeleton;
}

}  // namespace

std::string foldSpaceRuns(std::string_view text) {
  const std::string trimmed = trimSpace(text);
  std::string out;
  out.reserve(trimmed.size());
  const auto length = static_cast<int32_t>(trimmed.size());
  bool in_run = false;
  for (int32_t i = 0; i < length;) {
    const int32_t start = i;
    UChar32 c;
    U8_NEXT(trimmed.data(), i, length, c);
    const bool space = c >= 0 && u_isUWhiteSpace(c) && !breaksLine(c);
    if (space && !in_run) out.push_back(' ');
    if (!space) out.append(trimmed, static_cast<size_t>(start), static_cast<size_t>(i - start));
    in_run = space;
  }
  return out;
}

std::string foldAccentsSpacesAndCase(std::string_view name) {
  const std::string spaced = foldSpaceRuns(name);
  std::u16string bare;
  const auto length = static_cast<int32_t>(std::min<size_t>(spaced.size(), INT32_MAX));
  for (int32_t i = 0; i < length;) {
    UChar32 c;
    U8_NEXT(spaced.data(), i, length, c);
    if (c < 0) c = 0xFFFD;
    forEachDecomposed(c, [&](UChar32 part) {
      if ((U_GET_GC_MASK(part) & U_GC_M_MASK) != 0) return;
      UChar units[2];
      int32_t n = 0;
      U16_APPEND_UNSAFE(units, n, part);
      bare.append(units, units + n);
    });
  }
  // Full folding, so that "ß" and "SS" meet as they do in the database's comparison.
  std::u16string folded(bare.size() * 3 + 1, u'\0');
  UErrorCode status = U_ZERO_ERROR;
  const int32_t folded_length =
      u_strFoldCase(folded.data(), static_cast<int32_t>(folded.size()), bare.data(),
                    static_cast<int32_t>(bare.size()), U_FOLD_CASE_DEFAULT, &status);
  if (U_FAILURE(status)) return spaced;
  std::string out;
  out.reserve(static_cast<size_t>(folded_length));
  for (int32_t i = 0; i < folded_length;) {
    UChar32 c;
    U16_NEXT(folded.data(), i, folded_length, c);
    detail::appendUtf8(out, static_cast<char32_t>(c));
  }
  return out;
}

std::string nameSkeleton(std::string_view raw_name) {
  // Names that differ only in their spaces read the same on every page.
  const std::string name = foldSpaceRuns(raw_name);
  const USpoofChecker* sc = checker();
  if (sc == nullptr || name.size() > static_cast<size_t>(INT32_MAX / 32)) {
    return utf8Truncate(name, kNameSkeletonMaxChars);
  }
  return utf8Truncate(foldSpaceRuns(confusableSkeleton(sc, withoutDecorations(name))),
                      kNameSkeletonMaxChars);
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
