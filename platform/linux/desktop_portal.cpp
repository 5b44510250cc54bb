// Screenshots through the desktop portal, for Wayland compositors that let
// no program copy the screen.
//
// The portal (xdg-desktop-portal) answers org.freedesktop.portal.Screenshot
// through its backend for the desktop (GNOME's, KDE's), which writes the
// picture to a file and names it in the request's Response. Asked without a
// dialog of its own (interactive false), a backend of version 2 on (GNOME
// 43's) has the portal ask the user first, "Allow Applications to Take
// Screenshots?", unless the permission store answers: it keeps the answer
// there (table "screenshot", id "screenshot", app id "" for programs
// outside a sandbox). Unanswered, that question holds the call for 25 s.
//
// So the saver's own screenshot, taken while it starts and perhaps nobody
// is there, is asked for only where the store says yes, or where nothing is
// stored and the backend never asks (KDE 5.27's). The settings dialog asks
// once, when the user chooses the desktop (askOnce). Either way the file is
// read and then removed: exactly the file the response names, when it is a
// regular file of ours.
#include "platform/linux/desktop_portal.h"

#include <gio/gio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <new>
#include <string>
#include <system_error>
#include <utility>

#include "platform/ascii.h"
#include "platform/linux/session_bus.h"
#include "platform/pictures.h"

namespace linuxplat::portal {

namespace {

constexpr const char* kPortal = "org.freedesktop.portal.Desktop";
constexpr const char* kPortalPath = "/org/freedesktop/portal/desktop";
constexpr const char* kScreenshotIface = "org.freedesktop.portal.Screenshot";
constexpr const char* kRequestIface = "org.freedesktop.portal.Request";
constexpr const char* kBackendIface = "org.freedesktop.impl.portal.Screenshot";
constexpr const char* kStore = "org.freedesktop.impl.portal.PermissionStore";
constexpr const char* kStorePath = "/org/freedesktop/impl/portal/PermissionStore";
constexpr const char* kPortalDir = "/usr/share/xdg-desktop-portal/portals";

// The saver's whole screenshot, questions to the bus included: KDE's answers
// in about 0.2 s, GNOME's (allowed) about as fast.
constexpr int kUnaskedLimitMs = 3000;
// Of that, the connecting to the session bus.
constexpr int kConnectLimitMs = 1000;
// The dialog's, which waits for the user's answer (GNOME 43's portal gives up
// on its question after 25 s, and then never answers).
constexpr int kAskLimitMs = 60000;

std::atomic<unsigned> g_requests{0};

// What is left of a budget that ends at `end`, in milliseconds (at least 1).
int remainingMs(std::chrono::steady_clock::time_point end) {
  const auto left =
      std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now())
          .count();
  return static_cast<int>(std::clamp<long long>(left, 1, kAskLimitMs));
}

// The session bus (a reference of ours), connected to within limitMs, or
// null and why.
GDBusConnection* sessionBus(std::string& why, int limitMs) {
  sessionbus::OwnContext context;
  std::string reason;
  GDBusConnection* bus = sessionbus::sessionBus(context.get(), limitMs, &reason);
  if (bus == nullptr) why = "there is no session bus to reach the desktop portal: " + reason;
  return bus;
}

// A method call's reply of that type, or null (and the error).
GVariant* call(GDBusConnection* bus, const char* name, const char* path, const char* iface,
               const char* method, GVariant* args, const char* replyType, int timeoutMs,
               GError** error) {
  return g_dbus_connection_call_sync(bus, name, path, iface, method, args,
                                     G_VARIANT_TYPE(replyType), G_DBUS_CALL_FLAGS_NONE, timeoutMs,
                                     nullptr, error);
}

// Whether the portal is there or can be started by the bus.
bool portalPresent(GDBusConnection* bus, int timeoutMs) {
  if (sessionbus::hasOwner(bus, kPortal, timeoutMs)) return true;
  GVariant* names =
      call(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
           "ListActivatableNames", nullptr, "(as)", timeoutMs, nullptr);
  if (names == nullptr) return false;
  GVariantIter* iter = nullptr;
  const char* name = nullptr;
  bool found = false;
  g_variant_get(names, "(as)", &iter);
  while (!found && g_variant_iter_next(iter, "&s", &name)) found = std::strcmp(name, kPortal) == 0;
  g_variant_iter_free(iter);
  g_variant_unref(names);
  return found;
}

// What the store holds for screenshots by programs outside a sandbox. A
// store that cannot be asked, or that holds nothing, is Unset, as the
// portal itself takes it.
Permission storedPermission(GDBusConnection* bus, int timeoutMs) {
  GVariant* reply =
      call(bus, kStore, kStorePath, kStore, "Lookup",
           g_variant_new("(ss)", "screenshot", "screenshot"), "(a{sas}v)", timeoutMs, nullptr);
  if (reply == nullptr) return Permission::Unset;
  Permission out = Permission::Unset;
  GVariant* table = g_variant_get_child_value(reply, 0);
  const char** values = nullptr;
  if (g_variant_lookup(table, "", "^a&s", &values) && values != nullptr) {
    // One word, as the portal writes it; anything else it takes as unset.
    if (values[0] != nullptr && values[1] == nullptr) {
      if (std::strcmp(values[0], "yes") == 0) out = Permission::Yes;
      if (std::strcmp(values[0], "no") == 0) out = Permission::No;
    }
    g_free(values);
  }
  g_variant_unref(table);
  g_variant_unref(reply);
  return out;
}

// The version of the Screenshot backend the portal uses here; unknown when
// no backend is meant for this desktop or it does not answer. A backend
// without the property is of version 0, as the portal reads it.
std::optional<std::uint32_t> backendVersion(GDBusConnection* bus, int timeoutMs) {
  const char* dirEnv = std::getenv("XDG_DESKTOP_PORTAL_DIR");
  const std::string dir = dirEnv && *dirEnv ? dirEnv : kPortalDir;
  const std::string name =
      screenshotBackend(dir, currentDesktops(std::getenv("XDG_CURRENT_DESKTOP")));
  if (name.empty()) return std::nullopt;
  GError* error = nullptr;
  GVariant* reply = call(bus, name.c_str(), kPortalPath, "org.freedesktop.DBus.Properties", "Get",
                         g_variant_new("(ss)", kBackendIface, "version"), "(v)", timeoutMs, &error);
  if (reply == nullptr) {
    const bool noProperty =
        error && (g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_INVALID_ARGS) ||
                  g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_PROPERTY));
    g_clear_error(&error);
    if (noProperty) return 0u;
    return std::nullopt;
  }
  std::optional<std::uint32_t> out;
  GVariant* value = nullptr;
  g_variant_get(reply, "(v)", &value);
  if (g_variant_is_of_type(value, G_VARIANT_TYPE_UINT32)) out = g_variant_get_uint32(value);
  g_variant_unref(value);
  g_variant_unref(reply);
  return out;
}

// The request's answer, filled in by the Response signal. Heap-held and
// freed with the subscription, which may outlast the wait.
struct Answer {
  bool done = false;
  std::uint32_t response = 2;
  std::string uri;
};

void onResponse(GDBusConnection*, const char*, const char*, const char*, const char*,
                GVariant* parameters, gpointer data) {
  auto* a = static_cast<Answer*>(data);
  if (a->done || !g_variant_is_of_type(parameters, G_VARIANT_TYPE("(ua{sv})"))) return;
  GVariant* results = nullptr;
  g_variant_get(parameters, "(u@a{sv})", &a->response, &results);
  const char* uri = nullptr;
  if (g_variant_lookup(results, "uri", "&s", &uri) && uri) a->uri = uri;
  g_variant_unref(results);
  a->done = true;
}

guint subscribe(GDBusConnection* bus, const std::string& path, Answer*& answer) {
  answer = new Answer;
  return g_dbus_connection_signal_subscribe(bus, kPortal, kRequestIface, "Response", path.c_str(),
                                            nullptr, G_DBUS_SIGNAL_FLAGS_NONE, &onResponse, answer,
                                            [](gpointer p) { delete static_cast<Answer*>(p); });
}

// The path the portal gives a request of ours with this token.
std::string requestPath(GDBusConnection* bus, const std::string& token) {
  std::string sender =
      g_dbus_connection_get_unique_name(bus) ? g_dbus_connection_get_unique_name(bus) : "";
  if (!sender.empty() && sender[0] == ':') sender.erase(0, 1);
  std::replace(sender.begin(), sender.end(), '.', '_');
  return std::string(kPortalPath) + "/request/" + sender + "/" + token;
}

// One screenshot through the portal, waited for until `end`: true and the
// file's URI when the portal took it; else false and why.
bool takeScreenshot(GDBusConnection* bus, std::chrono::steady_clock::time_point end,
                    std::string& uri, std::string& why) {
  sessionbus::OwnContext context;
  const std::string token =
      "rainpond" + std::to_string(::getpid()) + "_" + std::to_string(++g_requests);
  std::string path = requestPath(bus, token);
  Answer* answer = nullptr;
  guint subscription = subscribe(bus, path, answer);

  GVariantBuilder options;
  g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
  g_variant_builder_add(&options, "{sv}", "handle_token", g_variant_new_string(token.c_str()));
  g_variant_builder_add(&options, "{sv}", "interactive", g_variant_new_boolean(FALSE));
  g_variant_builder_add(&options, "{sv}", "modal", g_variant_new_boolean(FALSE));
  GError* error = nullptr;
  GVariant* reply = call(bus, kPortal, kPortalPath, kScreenshotIface, "Screenshot",
                         g_variant_new("(sa{sv})", "", &options), "(o)", remainingMs(end), &error);
  if (reply == nullptr) {
    why = "the desktop portal took no screenshot: " + sessionbus::errorText(error);
    g_clear_error(&error);
    g_dbus_connection_signal_unsubscribe(bus, subscription);
    return false;
  }
  const char* handle = nullptr;
  g_variant_get(reply, "(&o)", &handle);
  if (path != handle) {
    // A portal older than the handle token names its own path.
    g_dbus_connection_signal_unsubscribe(bus, subscription);
    path = handle;
    subscription = subscribe(bus, path, answer);
  }
  g_variant_unref(reply);

  sessionbus::waitOn(context.get(), answer->done, remainingMs(end));

  bool ok = false;
  if (!answer->done) {
    // Given up: the portal drops the request (and any dialog of it).
    GVariant* closed =
        call(bus, kPortal, path.c_str(), kRequestIface, "Close", nullptr, "()", 500, nullptr);
    if (closed) g_variant_unref(closed);
    why = "the desktop portal gave no screenshot in time";
  } else if (answer->response == 0 && !answer->uri.empty()) {
    uri = answer->uri;
    ok = true;
  } else if (answer->response == 0) {
    why = "the desktop portal named no file";
  } else if (answer->response == 1) {
    why = "the screenshot was cancelled";
  } else {
    why = "the desktop refused the screenshot";
  }
  g_dbus_connection_signal_unsubscribe(bus, subscription);
  return ok;
}

// Reads the picture the portal wrote and removes exactly that file, when it
// is a regular file of ours (anything else is left alone, and unread).
std::optional<plat::Image> readAndRemove(const std::string& uri, std::string& why) {
  const std::string path = localPath(uri);
  struct stat st {};
  if (path.empty() || ::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) ||
      st.st_uid != ::getuid()) {
    why = "the desktop portal's screenshot is not a file of ours (" + uri + ")";
    return std::nullopt;
  }
  std::optional<plat::Image> image;
  try {
    plat::Picture picture;
    picture.loadFromFile(path);
    image = picture.image();
  } catch (const std::bad_alloc&) {
    why = path + ": not enough memory to read the desktop portal's screenshot";
  } catch (const std::exception& e) {
    why = std::string("the desktop portal's screenshot cannot be read: ") + e.what();
  }
  if (::unlink(path.c_str()) != 0 && errno != ENOENT && image) {
    // Shown all the same; the file stays where the portal put it.
    why = path + ": the desktop portal's screenshot could not be removed: " + std::strerror(errno);
  }
  return image;
}

class PortalScreenshots : public plat::ScreenshotService {
 public:
  std::optional<plat::Image> takeUnasked(std::string& why) override {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(kUnaskedLimitMs);
    GDBusConnection* bus = sessionBus(why, kConnectLimitMs);
    if (bus == nullptr) return std::nullopt;
    std::optional<plat::Image> image;
    if (!portalPresent(bus, remainingMs(end))) {
      why = "no desktop portal is there (xdg-desktop-portal)";
    } else {
      const Permission stored = storedPermission(bus, remainingMs(end));
      std::optional<std::uint32_t> version;
      if (stored == Permission::Unset) version = backendVersion(bus, remainingMs(end));
      why = unaskedRefusal(stored, version);
      std::string uri;
      if (why.empty() && takeScreenshot(bus, end, uri, why)) image = readAndRemove(uri, why);
    }
    g_object_unref(bus);
    return image;
  }

  bool askOnce(std::string& why) override {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(kAskLimitMs);
    GDBusConnection* bus = sessionBus(why, 5000);
    if (bus == nullptr) return false;
    bool ok = false;
    std::string uri;
    if (!portalPresent(bus, 5000)) {
      why = "no desktop portal is there (xdg-desktop-portal)";
    } else if (storedPermission(bus, 5000) == Permission::No) {
      why =
          "screenshots were refused before; the desktop keeps that answer in its permission "
          "store, table \"screenshot\"";
    } else if (takeScreenshot(bus, end, uri, why)) {
      ok = readAndRemove(uri, why).has_value();
    }
    g_object_unref(bus);
    return ok;
  }
};

}  // namespace

std::string unaskedRefusal(Permission stored, std::optional<std::uint32_t> backendVersion) {
  if (stored == Permission::Yes) return {};
  if (stored == Permission::No)
    return "the desktop's permission store refuses screenshots (table \"screenshot\")";
  if (backendVersion && *backendVersion < kAskingBackendVersion) return {};
  return "the desktop portal asks its user before a first screenshot, and has not been "
         "allowed yet: choose \"desktop as background\" in the settings dialog to be asked";
}

std::string screenshotBackend(const std::string& dir, const std::vector<std::string>& desktops) {
  std::vector<std::filesystem::path> files;
  std::error_code ec;
  for (std::filesystem::directory_iterator it(dir, ec), last; !ec && it != last; it.increment(ec)) {
    if (it->path().extension() == ".portal") files.push_back(it->path());
  }
  std::sort(files.begin(), files.end());
  struct Backend {
    std::string name;
    std::vector<std::string> useIn;  // lower case
  };
  std::vector<Backend> offered;
  for (const auto& file : files) {
    GKeyFile* keys = g_key_file_new();
    if (g_key_file_load_from_file(keys, file.c_str(), G_KEY_FILE_NONE, nullptr)) {
      gchar* name = g_key_file_get_string(keys, "portal", "DBusName", nullptr);
      gchar** ifaces = g_key_file_get_string_list(keys, "portal", "Interfaces", nullptr, nullptr);
      gchar** useIn = g_key_file_get_string_list(keys, "portal", "UseIn", nullptr, nullptr);
      const bool screenshots =
          ifaces && g_strv_contains(const_cast<const gchar* const*>(ifaces), kBackendIface);
      if (name && *name && screenshots) {
        Backend b{name, {}};
        for (gchar** u = useIn; u && *u; ++u) b.useIn.push_back(plat::asciiLower(*u));
        offered.push_back(std::move(b));
      }
      g_free(name);
      g_strfreev(ifaces);
      g_strfreev(useIn);
    }
    g_key_file_free(keys);
  }
  for (const std::string& desktop : desktops) {
    const std::string lower = plat::asciiLower(desktop);
    for (const Backend& b : offered) {
      if (std::find(b.useIn.begin(), b.useIn.end(), lower) != b.useIn.end()) return b.name;
    }
  }
  return {};
}

std::vector<std::string> currentDesktops(const char* value) {
  std::vector<std::string> out;
  if (value == nullptr) return out;
  std::string entry;
  for (const char* p = value;; ++p) {
    if (*p == ':' || *p == '\0') {
      if (!entry.empty()) out.push_back(entry);
      entry.clear();
      if (*p == '\0') break;
    } else {
      entry += *p;
    }
  }
  return out;
}

std::string localPath(const std::string& uri) {
  gchar* host = nullptr;
  gchar* path = g_filename_from_uri(uri.c_str(), &host, nullptr);
  std::string out;
  if (path && (host == nullptr || std::strcmp(host, "localhost") == 0)) out = path;
  g_free(path);
  g_free(host);
  return out;
}

std::shared_ptr<plat::ScreenshotService> openPortalScreenshots() {
  return std::make_shared<PortalScreenshots>();
}

}  // namespace linuxplat::portal
