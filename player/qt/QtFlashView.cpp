/*
 * Plays a movie in a web view and turns what its page reports into the host's callbacks. The
 * constructor registers the page and its files with the bridge, PutMovieFromStream or PlayVideo
 * chooses the movie's address, and Play builds the view on first use and loads the page with that
 * address in its query. Reports return as marked console lines, which QtFlashPage hands to
 * ConsoleLine, while navigations it refuses go to Navigate. Separately, an interceptor checks the
 * address of each request the profile makes.
 */
#include "player/qt/QtFlashView.h"

#include <unistd.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QUrl>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineSettings>
#include <QWebEngineUrlRequestInfo>
#include <QWebEngineUrlRequestInterceptor>
#include <QWebEngineView>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "foundation/KQfileSys.h"
#include "platform/System.h"
#include "platform/Text.h"
#include "player/container/PlayerLog.h"
#include "player/qt/QtPlayerWindows.h"
#include "player/qt/QtUserInterface.h"
#include "player/roads/FlvPlayerMovie.h"

namespace brv {

namespace {

// The constructor registers the page under this name, Play loads it, and QtFlashPage recognises
// its console lines and its own load by the address made from it, so all of them must share the
// constant.
const char kPageName[] = "player.html";
const char kFlvPlayerName[] = "FLVPlayer.swf";

// The player's page. Its query names the movie, the base of the movie's requests and the menu;
// "@MARK@" becomes the run's console mark.
const char kPage[] = R"HTML(<!DOCTYPE html>
<html><head><meta charset="utf-8"><title></title><link rel="icon" href="data:,">
<style>html,body{margin:0;width:100%;height:100%;overflow:hidden;background:#000}
ruffle-player{display:block;width:100%;height:100%}</style>
<script>
"use strict";
(() => {
  const mark = "@MARK@";
  const query = new URLSearchParams(location.search);
  const movie = query.get("movie"), base = query.get("base"), files = new URL(".", location.href).href;
  const send = (command, args) => console.log(mark + JSON.stringify([String(command), String(args)]));
  // Every address outside the bridge goes to it as a request of the movie, in the movie's own words.
  const nativeFetch = window.fetch.bind(window);
  window.fetch = (input, init) => {
    const url = input instanceof Request ? input.url : String(input);
    let absolute = url;
    try { absolute = new URL(url, location.href).href; } catch (e) {}
    if (/^https?:/i.test(absolute) && !absolute.startsWith(location.origin + "/")) {
      return nativeFetch(base + encodeURIComponent(url), {method: "GET", credentials: "omit"});
    }
    return nativeFetch(input, init);
  };
  window.open = (url) => { send("\u0001navigate", url); return null; };
  // A movie's ExternalInterface.call reaches the page as a function that Ruffle makes from the
  // called name ("return (name)(...arguments);"). None is made: the call goes to the player as the
  // request of the Flash external API (its XML form) and answers nothing, as with a player without
  // a browser around it.
  const xmlText = (s) => String(s).replace(/[&<>"]/g, (c) => ({"&": "&amp;", "<": "&lt;", ">": "&gt;", '"': "&quot;"})[c]);
  const property = (id, v, depth) => '<property id="' + xmlText(id) + '">' + xmlValue(v, depth + 1) + "</property>";
  const xmlValue = (v, depth) => {
    if (v === undefined) return "<undefined/>";
    if (v === null || depth > 16) return "<null/>";
    if (typeof v === "boolean") return v ? "<true/>" : "<false/>";
    if (typeof v === "number") return "<number>" + v + "</number>";
    if (typeof v === "string") return "<string>" + xmlText(v) + "</string>";
    if (Array.isArray(v)) return "<array>" + v.map((e, i) => property(i, e, depth)).join("") + "</array>";
    if (typeof v === "object") return "<object>" + Object.keys(v).map((k) => property(k, v[k], depth)).join("") + "</object>";
    return "<null/>";
  };
  const callShape = /^return \(([\s\S]*)\)\(\.\.\.arguments\);$/;
  const externalCall = (args) => {
    const m = args.length === 1 ? callShape.exec(String(args[0])) : null;
    if (!m) return null;
    return (...values) => {
      send("\u0001call", '<invoke name="' + xmlText(m[1]) + '" returntype="xml"><arguments>' +
           values.map((v) => xmlValue(v, 0)).join("") + "</arguments></invoke>");
      return undefined;
    };
  };
  window.Function = new Proxy(window.Function, {
    construct: (target, args) => externalCall(args) || Reflect.construct(target, args),
    apply: (target, self, args) => externalCall(args) || Reflect.apply(target, self, args)
  });
  window.RufflePlayer = window.RufflePlayer || {};
  window.RufflePlayer.config = {
    publicPath: files, polyfills: false, autoplay: "on", unmuteOverlay: "hidden", splashScreen: false,
    letterbox: "on", scale: "showAll", quality: "high", contextMenu: query.get("menu") === "on" ? "on" : "off",
    allowScriptAccess: true, openUrlMode: "allow", allowNetworking: "all", preferredRenderer: "canvas",
    warnOnUnsupportedContent: false, showSwfDownload: false, logLevel: "warn"
  };
  window.addEventListener("DOMContentLoaded", () => {
    const player = window.RufflePlayer.newest().createPlayer();
    player.onFSCommand = (command, args) => { send(command, args); return true; };
    document.body.appendChild(player);
    // Progress is what Ruffle tells of the movie: its share loaded (0 until the whole movie is
    // there, then 100), sent when it changes, at the start and at the player's load events.
    let percent = -1;
    const progress = () => {
      const p = typeof player.PercentLoaded === "function" ? Number(player.PercentLoaded()) : NaN;
      if (Number.isInteger(p) && p !== percent) { percent = p; send("\u0001progress", p); }
    };
    player.addEventListener("loadedmetadata", progress);
    player.addEventListener("loadeddata", progress);
    player.ruffle().load({url: movie, base: base, allowScriptAccess: true});
    progress();
  });
})();
</script>
<script src="ruffle.js"></script>
</head><body></body></html>
)HTML";

// Both sides hold UTF-16 code units, so the cast converts nothing, and the length is passed so
// that the copy does not depend on a terminator.
platform::String FromQString(const QString& s) {
  return platform::String(reinterpret_cast<const char16_t*>(s.utf16()), size_t(s.size()));
}

// Returns the first line without its line break. A file that is missing or cannot be read gives an
// empty string, which UserNamespacesAvailable relies on.
std::string ReadText(const char* path) {
  std::ifstream in(path);
  std::string text;
  std::getline(in, text);
  return text;
}

bool UserNamespacesAvailable() {
  // Debian's switch, then the kernel's limit; a kernel without either allows them.
  if (ReadText("/proc/sys/kernel/unprivileged_userns_clone") == "0") return false;
  // Only an exact "0" means no namespaces; the empty text of an absent file counts as available.
  return ReadText("/proc/sys/user/max_user_namespaces") != "0";
}

}  // namespace

// Lets the view load from the bridge (and data: and blob: addresses, which stay in the page) only:
// whatever a movie or Ruffle asks of any other place is blocked before it reaches the network.
class QtBridgeOnly : public QWebEngineUrlRequestInterceptor {
 public:
  explicit QtBridgeOnly(uint16_t port) : port_(port) {}

  void interceptRequest(QWebEngineUrlRequestInfo& info) override {
    const QUrl url = info.requestUrl();
    if (url.scheme() == QLatin1String("data") || url.scheme() == QLatin1String("blob")) return;
    // All four conditions must hold. The host is compared as text, so "localhost" is blocked even
    // with the right port.
    if (url.scheme() == QLatin1String("http") && url.host() == QLatin1String("127.0.0.1") && url.port() == port_ &&
        url.userInfo().isEmpty()) {
      return;
    }
    info.block(true);
    // Only scheme, host and port reach the log.
    LogWarn(u"Flash view: a request outside the player was blocked: " +
            FromQString(url.toString(QUrl::RemovePath | QUrl::RemoveQuery | QUrl::RemoveUserInfo)));
  }

 private:
  // Held as int to match QUrl::port(), which returns -1 for an address without a port and so
  // cannot equal a bridge port.
  int port_;
};

class QtFlashPage : public QWebEnginePage {
 public:
  QtFlashPage(QWebEngineProfile* profile, QtFlashHost& host) : QWebEnginePage(profile), host_(host) {}

 protected:
  void javaScriptConsoleMessage(JavaScriptConsoleMessageLevel level, const QString& message, int,
                                const QString& source) override {
    const std::string text = message.toStdString();
    // Calling rfind with position 0 tests for a prefix. The source is matched by prefix because
    // the loaded address also carries the query that Play adds, and the mark tells the page's
    // reports from other output of the same page.
    if (source.toStdString().rfind(host_.bridge_.FileUrl(kPageName), 0) == 0 &&
        text.rfind(host_.mark_, 0) == 0) {
      host_.ConsoleLine(text.substr(host_.mark_.size()));
      return;
    }
    if (level == ErrorMessageLevel) {
      // The bridge's address carries the token: it never reaches the log.
      std::string clean = text;
      for (const std::string& prefix : {host_.bridge_.UrlFor(u""), host_.bridge_.FileUrl("")}) {
        // Replaces one occurrence at a time until none is left, since a message can name the same
        // address several times.
        for (size_t p; (p = clean.find(prefix)) != std::string::npos;) clean.replace(p, prefix.size(), "<bridge>/");
      }
      LogDebug(u"Flash view: " + platform::S(clean));
    }
  }

  bool acceptNavigationRequest(const QUrl& url, NavigationType, bool isMainFrame) override {
    const std::string address = url.toString(QUrl::FullyEncoded).toStdString();
    // Lets through the load that Play starts, whatever its query. Everything else, including any
    // navigation of a subframe, is refused and offered to the host as a request.
    if (isMainFrame && address.rfind(host_.bridge_.FileUrl(kPageName), 0) == 0) return true;
    host_.Navigate(address);
    return false;
  }

 private:
  // Stays valid for the page's life: the host's destructor deletes the view, and the page with it,
  // while the host's members still exist.
  QtFlashHost& host_;
};

std::string RuffleFolder() {
  const std::string program = platform::Utf16ToUtf8(GetModulePath());
  const std::string folder = std::filesystem::path(program).parent_path().string() + "/ruffle";
  std::error_code ec;
  // The error_code overload makes a missing or unreadable folder count as "not there" where the
  // other overload would throw.
  return std::filesystem::is_regular_file(folder + "/ruffle.js", ec) ? folder : std::string();
}

std::string RuffleVersion(const std::string& folder) {
  std::ifstream in(folder + "/package.json");
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const QJsonDocument doc = QJsonDocument::fromJson(QByteArray::fromStdString(text));
  const QStringList parts = doc.object().value(QStringLiteral("version")).toString().split(QLatin1Char('.'));
  if (parts.size() != 3) return std::string();
  std::string version;
  for (const QString& part : parts) {
    bool ok = false;
    const int n = part.toInt(&ok);
    if (!ok || n < 0) return std::string();
    version += std::to_string(n) + ".";
  }
  return version + "0";
}

bool PrepareWebEngine() {
  const bool noSandbox = geteuid() == 0 || !UserNamespacesAvailable();
  if (noSandbox) setenv("QTWEBENGINE_DISABLE_SANDBOX", "1", 1);
  // A value that is already present is kept whole; the GPU switches are not added to it.
  if (platform::GetEnv("QTWEBENGINE_CHROMIUM_FLAGS").empty()) {
    setenv("QTWEBENGINE_CHROMIUM_FLAGS", "--disable-gpu --disable-gpu-compositing", 1);
  }
  return noSandbox;
}

QtFlashHost::QtFlashHost(QtMainWindow& window, FlashBridge& bridge, const std::string& ruffleFolder)
    : window_(window), bridge_(bridge) {
  // Must be made before the page text is filled in, because the page writes this mark and
  // QtFlashPage compares against it.
  mark_ = "brv-fs-" + RandomHexToken(8) + ":";
  std::string page = kPage;
  // The 6 is the length of "@MARK@". Only the first occurrence is replaced, so the page must
  // contain it once; without it, find returns npos and replace throws.
  page.replace(page.find("@MARK@"), 6, mark_);
  bridge_.AddFile(kPageName, FlashBridge::ContentTypeOf(kPageName), page);
  bridge_.AddFile(kFlvPlayerName, FlashBridge::ContentTypeOf(kFlvPlayerName), FlvPlayerMovie());
  bridge_.AddFolder(ruffleFolder);
}

QtFlashHost::~QtFlashHost() {
  // The QPointer is null if the window has already destroyed its child, which prevents a second
  // delete.
  if (view_) {
    if (window_.ClientWidget() == view_) window_.SetClientWidget(nullptr);
    delete view_;  // the page before its profile
  }
}

void QtFlashHost::SetFlashVars(const platform::String& vars) { LogDebug(u"FlashVars " + Quoted(vars)); }

bool QtFlashHost::PutMovieFromStream(const platform::String& request, platform::TStream&) {
  // Only the address is kept and the stream is left unread: the page fetches the movie from the
  // bridge once Play has loaded it.
  movieUrl_ = bridge_.UrlFor(request);
  return true;
}

bool QtFlashHost::PlayVideo(const platform::String&) {
  movieUrl_ = bridge_.FileUrl(kFlvPlayerName);
  return true;
}

bool QtFlashHost::Play() {
  // One of the two methods above must have chosen a movie first.
  if (movieUrl_.empty()) return false;
  // Built once. Later calls reuse the view and only load the page again, with the movie and menu
  // setting of that moment.
  if (!view_) {
    profile_ = std::make_unique<QWebEngineProfile>();  // off the record
    // The port is copied here, so the bridge must have its final port before the first Play.
    interceptor_ = std::make_unique<QtBridgeOnly>(bridge_.Port());
    profile_->setUrlRequestInterceptor(interceptor_.get());
    profile_->setHttpCacheType(QWebEngineProfile::NoCache);
    profile_->setPersistentCookiesPolicy(QWebEngineProfile::NoPersistentCookies);
    view_ = new QWebEngineView();
    view_->setObjectName(QStringLiteral("FlashPlayerControl"));
    auto* page = new QtFlashPage(profile_.get(), *this);
    // The profile constructor sets no parent, so this ties the page's life to the view, and
    // deleting the view deletes both.
    page->setParent(view_);
    // Lets sound and video start without a click in the page.
    page->settings()->setAttribute(QWebEngineSettings::PlaybackRequiresUserGesture, false);
    page->settings()->setAttribute(QWebEngineSettings::LocalStorageEnabled, false);
    page->settings()->setAttribute(QWebEngineSettings::PluginsEnabled, false);
    view_->setPage(page);
    view_->setContextMenuPolicy(Qt::NoContextMenu);
    window_.SetClientWidget(view_);
  }
  QUrl url(QString::fromStdString(bridge_.FileUrl(kPageName)));
  // The addresses are encoded so that a "?" or "&" inside them cannot split this query. All three
  // values go into one arg() call, which fills the markers in a single pass: an encoded "http%3A"
  // contains "%3", which chained calls would take for the third marker.
  url.setQuery(QStringLiteral("movie=%1&base=%2&menu=%3")
                   .arg(QString::fromUtf8(QUrl::toPercentEncoding(QString::fromStdString(movieUrl_))),
                        QString::fromUtf8(QUrl::toPercentEncoding(QString::fromStdString(bridge_.UrlFor(u"")))),
                        menu_ ? QStringLiteral("on") : QStringLiteral("off")));
  view_->load(url);
  return true;
}

void QtFlashHost::ConsoleLine(const std::string& line) {
  const QJsonDocument doc = QJsonDocument::fromJson(QByteArray::fromStdString(line));
  // Accepts only the two-element array that the page's send function writes; other lines are
  // dropped without a report.
  if (!doc.isArray() || doc.array().size() != 2) return;
  const platform::String command = FromQString(doc.array().at(0).toString());
  const platform::String args = FromQString(doc.array().at(1).toString());
  // The page's own reports start with the character U+0001, which keeps them apart from a movie's
  // FS command that happens to be called "navigate" or "call".
  if (command == u"\u0001navigate") {
    Navigate(platform::Utf16ToUtf8(args));
  } else if (command == u"\u0001call") {
    if (OnFlashCall) OnFlashCall(args);
  } else if (command == u"\u0001progress") {
    // Text that is not a number becomes -1 and fails the range test below, as "101" does, so
    // listeners only see 0 to 100.
    const int percent = platform::StrToIntDef(args, -1);
    if (OnProgress && percent >= 0 && percent <= 100) OnProgress(percent);
  } else if (OnFSCommand) {
    OnFSCommand(command, args);
  }
}

void QtFlashHost::Navigate(const std::string& address) {
  platform::String request;
  // The bridge is asked first because it fills in the request; an address it does not accept is
  // dropped.
  if (bridge_.RequestOfAddress(address, request) && OnNavigate) OnNavigate(request);
}

}  // namespace brv
