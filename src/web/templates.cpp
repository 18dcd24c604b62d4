// Page templates over ctemplate: "[[ ]]" delimiters, escaping by context, includes by marker.
#include "web/templates.h"

#include <ctemplate/template.h>
#include <ctemplate/template_cache.h>

#include <regex>

#include "core/app.h"
#include "core/format.h"
#include "core/lang.h"
#include "core/random.h"
#include "core/resources.h"
#include "ws/states.h"
#include "ws/user.h"
#include "ws/ws.h"

namespace velmora::web {
namespace {

// Empty until SetPageTemplates runs, and SendPage fails while it is. No lock guards it, and
// replacing the set destroys the old one along with everything PageTemplates handed out.
std::unique_ptr<Templates> g_templates;

// An include marker "[[>SVG_ICONS]]" names the file "svg-icons.html".
std::string IncludeFile(std::string marker) {
  // Load passes only what include_re captured (ASCII letters, digits and underscores), so
  // std::tolower never gets a negative char.
  for (char& c : marker) c = c == '_' ? '-' : static_cast<char>(std::tolower(c));
  return marker + ".html";
}

}  // namespace

// Once style-src is present, default-src no longer applies to styles, so the style-sheet host
// appears in both. Font files have no directive of their own and fall back to default-src.
std::string ContentSecurityPolicy(std::string_view nonce) {
  // Scripts only from our origin or carrying this response's nonce: markup injected into a page
  // can run nothing. Styles stay open to inline use (the components set style attributes).
  return core::Sprintf(
      "default-src 'self' %[1]s %[2]s data:; script-src 'self' 'nonce-%[3]s'; "
      "style-src 'self' 'unsafe-inline' %[1]s; object-src 'none'; base-uri 'self'; "
      "frame-ancestors 'none'",
      kFontCSSHost, kFontFileHost, nonce);
}

std::string ScriptNonce() { return core::RandomID(kNonceLength); }

std::string FontURL(std::string_view family) {
  std::string name(family);
  // "Open Sans" gives "/css2?family=Open+Sans:ital,wght@..." after the host.
  std::replace(name.begin(), name.end(), ' ', '+');
  return std::string(kFontCSSHost) + "/css2?family=" + name +
         ":ital,wght@0,400;0,600;1,400&display=swap";
}

// Without a user or workspace, Login and WS stay empty. Nonce is left empty too, because SendPage
// fills it in for each response.
Render DefaultRender(const Web& w) {
  Render r;
  r.Title = core::DefaultLang().Get("apptitle");
  r.Font = std::string(kDefaultFont);
  if (w.User && w.User->States) {
    std::string font = w.User->States->GetDef<ws::Kind::Text>("font", r.Font);
    // A font stored as an empty string keeps the default, so FontURL still gets a family name.
    if (!font.empty()) r.Font = std::move(font);
  }
  if (w.WS) r.WS = w.WS->GetID();
  if (w.User) r.Login = w.User->Login;
  r.Version = std::string(core::AppVersionCompact);
  r.App = std::string(core::AppName);
  r.Site = std::string(core::SiteURL);
  r.Path = w.Path;
  r.Mode = core::Mode;
  r.Langs = (w.Lang ? *w.Lang : core::DefaultLang()).JS();
  return r;
}

Result<std::unique_ptr<Templates>> Templates::Load(std::string_view dir) {
  auto t = std::unique_ptr<Templates>(new Templates());
  t->cache_ = std::make_shared<ctemplate::TemplateCache>();
  // The trailing slash keeps a folder whose name merely begins with dir from matching.
  std::string prefix = std::string(dir) + "/";
  static const std::regex include_re(R"(\[\[>([A-Za-z0-9_]+)\]\])");
  static const std::regex lng_re(R"(\[\[lng_([A-Za-z0-9_]+))");
  for (const auto& file : core::EmbeddedFiles()) {
    if (!file.path.starts_with(prefix) || !file.path.ends_with(".html")) continue;
    std::string name(file.path.substr(prefix.size()));
    // Files in subfolders are skipped, so a key is always a bare file name such as "404.html".
    if (name.find('/') != std::string::npos) continue;
    std::string text(file.data);
    if (!text.starts_with("[[%AUTOESCAPE context=\"HTML\"]]"))
      return Failf("template %s: it must begin with the autoescape pragma", name);
    Entry e{name, {}};
    for (std::sregex_iterator it(text.begin(), text.end(), include_re), end; it != end; ++it)
      e.includes.push_back((*it)[1]);
    // The "lng" function: every language entry a template names is a global value.
    for (std::sregex_iterator it(text.begin(), text.end(), lng_re), end; it != end; ++it)
      t->lng_.emplace_back("lng_" + (*it)[1].str(), core::DefaultLang().Get((*it)[1].str()));
    if (!t->cache_->StringToTemplateCache(name, "{{=[[ ]]=}}" + text, ctemplate::DO_NOT_STRIP))
      return Failf("template %s: parse error", name);
    t->entries_.push_back(std::move(e));
  }
  // This needs a second pass, because a template may include one that is parsed after it.
  for (auto& e : t->entries_)
    for (auto& inc : e.includes)
      if (!t->FindEntry(IncludeFile(inc)))
        return Failf("template %s: included template %s is missing", e.key, IncludeFile(inc));
  return t;
}

const Templates::Entry* Templates::FindEntry(std::string_view name) const {
  for (auto& e : entries_)
    if (e.key == name) return &e;
  return nullptr;
}

// Builds a tree of child dictionaries that mirrors the includes, since ctemplate expands an
// include only where a dictionary was added for its marker. The recursion ends at templates
// without markers.
void Templates::AddIncludes(const Entry& entry, void* dictionary) const {
  auto* dict = static_cast<ctemplate::TemplateDictionary*>(dictionary);
  for (auto& marker : entry.includes) {
    // Never null here: Load has already resolved every marker of every entry.
    const Entry* sub = FindEntry(IncludeFile(marker));
    auto* child = dict->AddIncludeDictionary(marker);
    child->SetFilename(sub->key);
    AddIncludes(*sub, child);
  }
}

Result<std::string> Templates::GetTemplate(std::string_view page, const Render& props) const {
  const Entry* entry = FindEntry(std::string(page) + ".html");
  if (!entry) return Failf("template %s is undefined", std::string(page) + ".html");
  ctemplate::TemplateDictionary dict(entry->key);
  // Global values, unlike ones set with SetValue, are also visible inside included templates.
  dict.SetTemplateGlobalValue("Title", props.Title);
  dict.SetTemplateGlobalValue("Font", props.Font);
  dict.SetTemplateGlobalValue("FontURL", FontURL(props.Font));
  dict.SetTemplateGlobalValue("Version", props.Version);
  dict.SetTemplateGlobalValue("App", props.App);
  dict.SetTemplateGlobalValue("WS", props.WS);
  dict.SetTemplateGlobalValue("Login", props.Login);
  dict.SetTemplateGlobalValue("Site", props.Site);
  dict.SetTemplateGlobalValue("Path", props.Path);
  dict.SetTemplateGlobalValue("Mode", std::to_string(props.Mode));
  dict.SetTemplateGlobalValue("Langs", props.Langs);
  dict.SetTemplateGlobalValue("Nonce", props.Nonce);
  for (auto& [k, v] : lng_) dict.SetTemplateGlobalValue(k, v);
  // Set last, so an Extra value replaces a property or language text of the same name.
  for (auto& [k, v] : props.Extra) dict.SetTemplateGlobalValue(k, v);
  AddIncludes(*entry, &dict);
  std::string out;
  if (!cache_->ExpandWithData(entry->key, ctemplate::DO_NOT_STRIP, &dict, nullptr, &out))
    return Failf("template %s: expansion failed", entry->key);
  return out;
}

const Templates* PageTemplates() { return g_templates.get(); }
void SetPageTemplates(std::unique_ptr<Templates> templates) { g_templates = std::move(templates); }

namespace {
// Renders the whole page before touching the response, so on an error no header, status or body
// has been set here.
Status SendPage(Web& w, std::string_view page, Render props) {
  const Templates* t = PageTemplates();
  if (!t) return Fail("templates are not loaded");
  // The same nonce must reach both the template and the policy header, or the browser blocks the
  // page's inline scripts.
  props.Nonce = ScriptNonce();
  auto html = t->GetTemplate(page, props);
  if (!html) return std::unexpected(html.error());
  w.Res.Set("Cache-Control", "no-store, no-cache, must-revalidate, max-age=0");
  w.Res.Set("Content-Security-Policy", ContentSecurityPolicy(props.Nonce));
  w.Res.Set("X-Content-Type-Options", "nosniff");
  w.Res.Set("Referrer-Policy", "same-origin");
  // A content type that the builder has already set is kept.
  if (w.Res.Get("Content-Type").empty()) w.Res.Set("Content-Type", "text/html; charset=UTF-8");
  w.Res.WriteHeader(page == "404" ? 404 : 200);
  w.Res.Write(*html);
  return {};
}
}  // namespace

// The returned handler owns the page name and the builder, and calls the builder anew for each
// request. A builder error is passed on before anything is rendered.
WebFunc Page(std::string page, std::function<Result<Render>(Web&)> builder) {
  return [page = std::move(page), builder = std::move(builder)](Web& w) -> Status {
    auto props = builder(w);
    if (!props) return std::unexpected(props.error());
    return SendPage(w, page, std::move(*props));
  };
}

// The error itself is dropped; on false nothing has been written, so the caller can still send
// another answer.
bool RenderNotFound(Web& w) { return SendPage(w, "404", DefaultRender(w)).has_value(); }

}  // namespace velmora::web
