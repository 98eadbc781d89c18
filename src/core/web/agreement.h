#pragma once
// The product agreement document: its file by language and product, and its HTML form.
#include <string>
#include <string_view>

#include "platform/base/error.h"

namespace nb {

// "./install/product_agreement_en.md" for English when present, else the vardle file on vardle
// when present, else "./install/product_agreement.md".
std::string AgreementPathForLang(std::string_view lang);
std::string InstallAgreementPath();  // for the build's default language

struct AgreementDocument {
  std::string html;
  std::string path;  // the file that was read or tried
  Error error;       // the file system's error when it could not be read
};

// Reads the agreement file afresh on every call.
AgreementDocument LoadProductAgreementHTML(std::string_view lang);

// "#", "##" and "###" lines become headings; a text without headings or paragraph tags becomes
// one escaped <pre> block. Other lines pass through as written (the operator's own file).
std::string FormatProductAgreementHTML(std::string_view text);
std::string convertAgreementMarkdownHeadings(std::string_view text);

}  // namespace nb
