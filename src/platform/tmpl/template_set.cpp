/*
 * Keeps a set of parsed templates and turns them into pages. Loading a folder or adding a string
 * parses text into templates, then Impl::analyzeAll rebuilds the analyses of the whole set,
 * because a changed template can alter the pages that include it. Rendering reads only the
 * finished entries and the limits, so a template can be rendered only after an analysis that
 * succeeded.
 */
#include <fmt/format.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/tmpl/analysis.h"
#include "platform/tmpl/parser.h"
#include "platform/tmpl/renderer.h"
#include "platform/tmpl/template.h"

namespace nb::tmpl {

namespace fs = std::filesystem;
using detail::Analysis;

struct TemplateSet::Impl {
  detail::TemplateMap templates;
  detail::AnalysisMap analyses;
  // Where a render starts for each name. The pointers own nothing, so they are cleared together
  // with analyses.
  std::map<std::string, const Analysis*, std::less<>> entries;
  Limits limits;

  // Escapes every template as a page of its own, and whatever it includes in the context of
  // the include. Runs again after each change, so includes may name later templates.
  Result<std::vector<detail::MissingInclude>> analyzeAll() {
    analyses.clear();
    entries.clear();
    detail::Analyzer analyzer(templates, analyses);
    for (const auto& [name, tpl] : templates) {
      Result<const Analysis*> entry = analyzer.analyzeEntry(*tpl);
      if (!entry) {
        // After a failure has() and render() find no template at all, rather than only those
        // analysed before the error.
        analyses.clear();
        entries.clear();
        return entry.error();
      }
      entries.emplace(name, *entry);
    }
    return analyzer.missingIncludes();
  }
};

namespace {

Result<std::string> readFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return Error(fmt::format("cannot read {}", path.string()));
  std::ostringstream text;
  text << in.rdbuf();
  if (in.bad()) return Error(fmt::format("cannot read {}", path.string()));
  return text.str();
}

// Every "*.html" file under dir, depth first, each folder's entries in byte order.
Error collectFiles(const std::string& dir, std::vector<std::string>& files) {
  std::error_code ec;
  std::vector<std::pair<std::string, bool>> entries;  // name, is a directory
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code type_ec;  // a dangling link is no folder; reading it fails if it is a template
    // is_directory follows links, so the second test keeps linked folders out; a link to a parent
    // folder could otherwise send the recursion round in circles.
    bool is_dir = it->is_directory(type_ec) && !it->is_symlink(type_ec);
    entries.emplace_back(it->path().filename().string(), is_dir);
  }
  // A failed step turns the iterator into the end iterator, so only ec tells a broken listing from
  // a finished one.
  if (ec) return Error(fmt::format("cannot list {}: {}", dir, ec.message()));
  // The iterator's order is unspecified; sorting fixes which bad file is reported first. Folder
  // "a" sorts before file "a.html", so "a/x.html" is collected ahead of "a.html".
  std::sort(entries.begin(), entries.end());
  for (const auto& [name, is_dir] : entries) {
    std::string path = dir + "/" + name;
    if (is_dir) {
      if (Error err = collectFiles(path, files)) return err;
    } else if (name.ends_with(".html")) {
      files.push_back(path);
    }
  }
  return {};
}

}  // namespace

TemplateSet::TemplateSet() : impl_(std::make_unique<Impl>()) {}
// Defined here because unique_ptr needs the complete Impl to destroy it. A moved-from set has no
// Impl and may only be assigned to or destroyed.
TemplateSet::~TemplateSet() = default;
TemplateSet::TemplateSet(TemplateSet&&) noexcept = default;
TemplateSet& TemplateSet::operator=(TemplateSet&&) noexcept = default;

Error TemplateSet::loadDir(const std::string& root) {
  // The path becomes the template's name, so a trailing slash has to go: "t/" would otherwise give
  // "t//x.html".
  std::string base = root;
  while (base.size() > 1 && base.ends_with('/')) base.pop_back();
  std::vector<std::string> files;
  if (Error err = collectFiles(base, files)) return err;
  for (const std::string& file : files) {
    Result<std::string> text = readFile(file);
    if (!text) return text.error();
    Result<std::unique_ptr<detail::Template>> tpl = detail::parseTemplate(file, *text);
    if (!tpl) return tpl.error();
    impl_->templates[file] = std::move(*tpl);
  }
  Result<std::vector<detail::MissingInclude>> missing = impl_->analyzeAll();
  if (!missing) return missing.error();
  if (!missing->empty()) {
    const detail::MissingInclude& first = missing->front();
    return Error(fmt::format("{}: no template named \"{}\"", first.where, first.name));
  }
  return {};
}

Error TemplateSet::addString(const std::string& name, std::string_view text) {
  Result<std::unique_ptr<detail::Template>> tpl = detail::parseTemplate(name, text);
  if (!tpl) return tpl.error();
  auto previous = impl_->templates.find(name);
  std::unique_ptr<detail::Template> replaced;
  // Kept aside so that a failed analysis can put it back.
  if (previous != impl_->templates.end()) replaced = std::move(previous->second);
  impl_->templates[name] = std::move(*tpl);
  Result<std::vector<detail::MissingInclude>> analysed = impl_->analyzeAll();
  // Unlike loadDir, this lets missing includes pass.
  if (analysed) return {};
  // Keep the set as it was before the template that does not escape cleanly.
  if (replaced) {
    impl_->templates[name] = std::move(replaced);
  } else {
    impl_->templates.erase(name);
  }
  // The failed run emptied entries, so the restored set needs a new analysis before its templates
  // can be found.
  impl_->analyzeAll();
  return analysed.error();
}

bool TemplateSet::has(std::string_view name) const {
  return impl_->entries.find(name) != impl_->entries.end();
}

void TemplateSet::setLimits(const Limits& limits) { impl_->limits = limits; }

Result<std::string> TemplateSet::render(std::string_view name, const Value& data,
                                        const RenderContext& ctx) const {
  auto entry = impl_->entries.find(name);
  if (entry == impl_->entries.end()) return Error(fmt::format("no template named \"{}\"", name));
  std::string out;
  if (Error err = detail::renderAnalysis(*entry->second, data, ctx, impl_->limits, out)) {
    return err;
  }
  return out;
}

}  // namespace nb::tmpl
