// Page templates: the template set, the page properties and the page handler.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/result.h"
#include "web/web.h"

namespace ctemplate {
class TemplateCache;
}

namespace velmora::web {

//! The font service: its style-sheet host and its font-file host.
inline constexpr std::string_view kFontCSSHost = "https://fonts.googleapis.com";
inline constexpr std::string_view kFontFileHost = "https://fonts.gstatic.com";
//! The font of pages when the user has chosen none.
inline constexpr std::string_view kDefaultFont = "Open Sans";
//! Length of the script nonce of a page (ID alphabet, 130 bits).
inline constexpr std::size_t kNonceLength = 26;
//! The Content-Security-Policy of a page whose scripts carry the nonce.
std::string ContentSecurityPolicy(std::string_view nonce);
//! A fresh script nonce for one page response.
std::string ScriptNonce();
//! The address of the font service's style sheet for a font family.
std::string FontURL(std::string_view family);

//! Page properties.
struct Render {
  std::string Title;
  std::string Font;
  std::string Version;
  std::string App;
  std::string WS;
  std::string Login;
  std::string Site;
  std::string Path;
  int Mode = 0;
  //! The language export, inserted into a script unescaped.
  std::string Langs;
  //! The script nonce of this response; the page handler sets it.
  std::string Nonce;
  //! Values of a particular page (a form's name, a ticket's key), escaped by context.
  std::vector<std::pair<std::string, std::string>> Extra;
};

//! The properties every page starts from.
Render DefaultRender(const Web& w);

//! The parsed template set.
class Templates {
 public:
  //! Parses every "*.html" of the embedded folder dir. A template without the autoescape
  //! pragma is refused, since it would insert values unescaped.
  static Result<std::unique_ptr<Templates>> Load(std::string_view dir);
  //! Executes the template page + ".html" with the properties.
  Result<std::string> GetTemplate(std::string_view page, const Render& props) const;

 private:
  struct Entry {
    std::string key;
    std::vector<std::string> includes;  // include markers ("HEADER") found in the text
  };
  const Entry* FindEntry(std::string_view name) const;
  void AddIncludes(const Entry& entry, void* dictionary) const;

  std::vector<Entry> entries_;
  // Each set parses into a cache of its own, so that a second set can be loaded.
  std::shared_ptr<ctemplate::TemplateCache> cache_;
  // The language texts the templates name ("lng_notfoundpage"), set on every expansion.
  std::vector<std::pair<std::string, std::string>> lng_;
};

//! The process-wide template set (start-up sets it; read-only afterwards).
const Templates* PageTemplates();
void SetPageTemplates(std::unique_ptr<Templates> templates);

//! A handler that builds the properties, renders the page and sends it.
WebFunc Page(std::string page, std::function<Result<Render>(Web&)> builder);
//! Sends the page "404"; false when it cannot be rendered.
bool RenderNotFound(Web& w);

}  // namespace velmora::web
