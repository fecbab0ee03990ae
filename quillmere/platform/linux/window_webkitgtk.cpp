// WebKitGTK 4.1 windows. GTK is single-threaded: every call from another
// thread is posted to the main context and waited for.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <cstdlib>
#include <functional>
#include <future>
#include <mutex>

#include "quillmere/platform/window.h"

namespace quillmere::platform {
namespace {

// Set only while gtk_main runs inside run_main; open checks it so no window is built when no loop
// would serve it.
std::atomic<bool> loop_running{false};

// Runs `fn` on the GTK main thread and returns its result.
template <typename T>
T on_main(std::function<T()> fn) {
  // On the thread that owns the default context the call runs inline, because posting it and
  // waiting would block the very loop that has to run it.
  if (g_main_context_is_owner(g_main_context_default())) return fn();
  auto task = std::make_shared<std::packaged_task<T()>>(std::move(fn));
  auto fut = task->get_future();
  // The task travels as a heap shared_ptr given to GLib as user data, and the destroy notify frees
  // that pointer once the source is finished.
  auto* holder = new std::shared_ptr<std::packaged_task<T()>>(task);
  g_main_context_invoke_full(
      nullptr, G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        (**static_cast<std::shared_ptr<std::packaged_task<T()>>*>(data))();
        return G_SOURCE_REMOVE;
      },
      holder, [](gpointer data) { delete static_cast<std::shared_ptr<std::packaged_task<T()>>*>(data); });
  // Blocks until the main loop has run the task; an exception thrown by fn is rethrown here by the
  // future.
  return fut.get();
}

// Waits on a worker thread for an async GTK call that completes on the main loop.
template <typename T>
struct Pending {
  std::promise<T> promise;
};

// An empty path gives an ephemeral context that keeps nothing on disk. Otherwise data, a cache
// subfolder and an SQLite cookie file all live under the folder, which is created first; a
// creation error is ignored.
WebKitWebContext* make_context(const std::filesystem::path& storage) {
  if (storage.empty()) return webkit_web_context_new_ephemeral();
  std::error_code ec;
  std::filesystem::create_directories(storage, ec);
  std::string data = storage.string();
  std::string cache = (storage / "cache").string();
  WebKitWebsiteDataManager* mgr = webkit_website_data_manager_new("base-data-directory", data.c_str(),
                                                                  "base-cache-directory", cache.c_str(), nullptr);
  WebKitWebContext* ctx = webkit_web_context_new_with_website_data_manager(mgr);
  g_object_unref(mgr);
  std::string cookies = (storage / "cookies.sqlite").string();
  webkit_cookie_manager_set_persistent_storage(webkit_web_context_get_cookie_manager(ctx), cookies.c_str(),
                                               WEBKIT_COOKIE_PERSISTENT_STORAGE_SQLITE);
  return ctx;
}

// Every GTK call goes through on_main, and closed_ is checked both before the hop and again on the
// main thread, since the window can be destroyed in between.
class GtkWebWindow final : public WebWindow, public std::enable_shared_from_this<GtkWebWindow> {
 public:
  // Main thread only.
  explicit GtkWebWindow(const WindowOptions& o) {
    context_ = make_context(o.storage_dir);
    view_ = WEBKIT_WEB_VIEW(webkit_web_view_new_with_context(context_));
    window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window_), o.title.c_str());
    gtk_window_set_default_size(GTK_WINDOW(window_), o.width, o.height);
    GdkGeometry geo{};
    geo.min_width = o.min_width;
    geo.min_height = o.min_height;
    gtk_window_set_geometry_hints(GTK_WINDOW(window_), nullptr, &geo, GDK_HINT_MIN_SIZE);
    gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
    // The destroy signal, fired when the user closes the window or by close(), sets closed_; the
    // handler id is kept so the destructor can detach it.
    destroy_handler_ = g_signal_connect(window_, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer self) {
                                          static_cast<GtkWebWindow*>(self)->closed_ = true;
                                        }),
                                        this);
    webkit_web_view_load_uri(view_, o.url.c_str());
    gtk_widget_show_all(window_);
  }

  // The widget may outlive this object by a moment: it is torn down on the
  // main thread, without the handler that points back here.
  ~GtkWebWindow() override {
    struct Leftovers {
      GtkWidget* window;
      gulong handler;
      WebKitWebContext* context;
    };
    // When closed_ is already set the widget is gone, so only the context is left to release.
    auto* left = new Leftovers{closed_ ? nullptr : window_, destroy_handler_, context_};
    g_main_context_invoke_full(
        nullptr, G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
          auto* l = static_cast<Leftovers*>(data);
          if (l->window) {
            // The handler is removed first so that destroying the widget cannot write closed_ into
            // this freed object.
            g_signal_handler_disconnect(l->window, l->handler);
            gtk_widget_destroy(l->window);
          }
          return G_SOURCE_REMOVE;
        },
        left,
        [](gpointer data) {
          auto* l = static_cast<Leftovers*>(data);
          // The context is released in the destroy notify, which GLib runs after the callback, so
          // the view is torn down before its context.
          if (l->context) g_object_unref(l->context);
          delete l;
        });
  }

  GtkWidget* widget() { return window_; }

  std::string current_url() override {
    if (closed_) return "";
    return on_main<std::string>([this] {
      const char* uri = closed_ ? nullptr : webkit_web_view_get_uri(view_);
      return std::string(uri ? uri : "");
    });
  }

  std::map<std::string, std::string> cookies(const std::string& url) override {
    using Result = std::map<std::string, std::string>;
    if (closed_) return {};
    // Only from a worker thread: the future is fulfilled by the cookie manager's callback on the
    // main loop, so that loop must keep running while this waits.
    auto pending = std::make_shared<Pending<Result>>();
    auto fut = pending->promise.get_future();
    on_main<int>([this, url, pending] {
      // A heap copy of the shared_ptr rides along as user data and is deleted in the callback,
      // keeping the promise alive until it is set.
      auto* keep = new std::shared_ptr<Pending<Result>>(pending);
      webkit_cookie_manager_get_cookies(
          webkit_web_context_get_cookie_manager(context_), url.c_str(), nullptr,
          [](GObject* src, GAsyncResult* res, gpointer data) {
            auto* p = static_cast<std::shared_ptr<Pending<Result>>*>(data);
            Result out;
            // No error is collected, so a failed lookup yields an empty list and an empty map; if
            // two cookies share a name, the later one in the list wins.
            GList* list = webkit_cookie_manager_get_cookies_finish(WEBKIT_COOKIE_MANAGER(src), res, nullptr);
            for (GList* l = list; l; l = l->next) {
              auto* c = static_cast<SoupCookie*>(l->data);
              out[soup_cookie_get_name(c)] = soup_cookie_get_value(c);
            }
            g_list_free_full(list, reinterpret_cast<GDestroyNotify>(soup_cookie_free));
            (*p)->promise.set_value(std::move(out));
            delete p;
          },
          keep);
      return 0;
    });
    return fut.get();
  }

  std::optional<std::string> evaluate(const std::string& script) override {
    using Result = std::optional<std::string>;
    if (closed_) return std::nullopt;
    auto pending = std::make_shared<Pending<Result>>();
    auto fut = pending->promise.get_future();
    on_main<int>([this, script, pending] {
      auto* keep = new std::shared_ptr<Pending<Result>>(pending);
      webkit_web_view_evaluate_javascript(
          view_, script.c_str(), -1, nullptr, nullptr, nullptr,
          [](GObject* src, GAsyncResult* res, gpointer data) {
            auto* p = static_cast<std::shared_ptr<Pending<Result>>*>(data);
            Result out;
            GError* error = nullptr;
            JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(src), res, &error);
            // A failed script leaves out empty, which the caller sees as nullopt; a value with no
            // JSON form comes back as the text null.
            if (value) {
              char* json = jsc_value_to_json(value, 0);
              out = std::string(json ? json : "null");
              g_free(json);
              g_object_unref(value);
            }
            if (error) g_error_free(error);
            (*p)->promise.set_value(std::move(out));
            delete p;
          },
          keep);
      return 0;
    });
    return fut.get();
  }

  void load(const std::string& url) override {
    if (closed_) return;
    on_main<int>([this, url] {
      if (!closed_) webkit_web_view_load_uri(view_, url.c_str());
      return 0;
    });
  }

  void close() override {
    if (closed_) return;
    on_main<int>([this] {
      // Destroying the widget fires the destroy signal, which sets closed_; for the main window it
      // also ends gtk_main.
      if (!closed_) gtk_widget_destroy(window_);
      return 0;
    });
  }

  bool closed() override { return closed_; }

 private:
  WebKitWebContext* context_ = nullptr;
  WebKitWebView* view_ = nullptr;
  GtkWidget* window_ = nullptr;
  gulong destroy_handler_ = 0;
  // Atomic because it is written on the main thread and read from any caller's thread.
  std::atomic<bool> closed_{false};
};

class GtkWindowSystem final : public WindowSystem {
 public:
  bool available() override {
    // GTK is initialised at most once. gtk_init_check is tried only when an X11 or Wayland display
    // variable is non-empty, and if it fails, available_ stays false for good.
    std::call_once(init_once_, [this] {
      const char* x = std::getenv("DISPLAY");
      const char* wl = std::getenv("WAYLAND_DISPLAY");
      bool display = (x && *x) || (wl && *wl);
      available_ = display && gtk_init_check(nullptr, nullptr);
    });
    return available_;
  }

  std::string component_version() override {
    return "WebKitGTK " + std::to_string(webkit_get_major_version()) + "." +
           std::to_string(webkit_get_minor_version()) + "." + std::to_string(webkit_get_micro_version());
  }

  void run_main(const WindowOptions& options) override {
    if (!available()) throw std::runtime_error("no display for the app window");
    auto main_window = std::make_shared<GtkWebWindow>(options);
    // Closing the main window quits gtk_main, so run_main returns.
    g_signal_connect(main_window->widget(), "destroy", G_CALLBACK(gtk_main_quit), nullptr);
    loop_running = true;
    gtk_main();
    loop_running = false;
  }

  std::shared_ptr<WebWindow> open(const WindowOptions& options) override {
    if (!loop_running) return nullptr;
    // Options are copied into the lambda, and the window is built on the main thread, as its
    // constructor requires.
    return on_main<std::shared_ptr<WebWindow>>([options] { return std::make_shared<GtkWebWindow>(options); });
  }

 private:
  std::once_flag init_once_;
  bool available_ = false;
};

}  // namespace

WindowSystem& window_system() {
  static GtkWindowSystem system;
  return system;
}

}  // namespace quillmere::platform
