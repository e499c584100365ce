#include "framework/gtk/web_context.h"

#include <libsoup/soup.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "base/log.h"
#include "framework/app.h"

namespace tessarine::framework::gtk {
namespace {

constexpr std::string_view kLogTarget = "tessarine_lib::framework::gtk";

// The data of the context's signal handlers; freed with the context.
struct ContextLink {
  BackendHost* host;
  const AppContext* context;
  std::function<WebKitWebView*()> automation_view;
};

// Answers a request of the program's scheme from the embedded assets.
void on_scheme_request(WebKitURISchemeRequest* request, gpointer data) {
  BackendHost& host = *static_cast<ContextLink*>(data)->host;
  const char* path = webkit_uri_scheme_request_get_path(request);
  log::debug(kLogTarget, "asset requested", {{"path", path != nullptr ? path : ""}});
  auto served = host.on_asset_request(path != nullptr ? path : "");
  if (!served) {
    GError* error =
        g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, served.error().message().c_str());
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  auto* bytes = new std::vector<std::uint8_t>(std::move(served->bytes));
  GInputStream* stream = g_memory_input_stream_new_from_data(
      bytes->data(), static_cast<gssize>(bytes->size()), +[](gpointer) {});
  g_object_set_data_full(
      G_OBJECT(stream), "tessarine-bytes", bytes,
      +[](gpointer p) { delete static_cast<std::vector<std::uint8_t>*>(p); });
  WebKitURISchemeResponse* response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(bytes->size()));
  webkit_uri_scheme_response_set_content_type(response, served->mime_type.c_str());
  webkit_uri_scheme_response_set_status(response, 200, "OK");
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Security-Policy",
                              host.content_security_policy().c_str());
  soup_message_headers_append(headers, "Content-Type", served->mime_type.c_str());
  soup_message_headers_append(headers, "Cache-Control", "no-store");
  webkit_uri_scheme_response_set_http_headers(response, headers);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
}

WebKitWebView* on_automation_create_view(WebKitAutomationSession*, gpointer data) {
  const auto& view = static_cast<ContextLink*>(data)->automation_view;
  return view ? view() : nullptr;
}

void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
  const AppContext& context = *static_cast<ContextLink*>(data)->context;
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, context.config.product_name.c_str());
  const SemVer& v = context.package.version;
  webkit_application_info_set_version(info, static_cast<guint64>(v.major),
                                      static_cast<guint64>(v.minor), static_cast<guint64>(v.patch));
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  g_signal_connect(session, "create-web-view", G_CALLBACK(on_automation_create_view), data);
}

}  // namespace

WebKitWebContext* new_web_context(BackendHost& host, const AppContext& context, bool automation,
                                  std::function<WebKitWebView*()> automation_view) {
  const std::string& id = context.config.identifier;
  std::string data_dir;
  std::string cache;
  if (auto d = local_data_dir(id)) data_dir = (*d / "webview").string();
  if (auto c = cache_dir(id)) cache = (*c / "webview").string();
  WebKitWebsiteDataManager* manager = webkit_website_data_manager_new(
      "base-data-directory", data_dir.empty() ? nullptr : data_dir.c_str(), "base-cache-directory",
      cache.empty() ? nullptr : cache.c_str(), nullptr);
  WebKitWebContext* web_context = webkit_web_context_new_with_website_data_manager(manager);
  g_object_unref(manager);

  auto* link = new ContextLink{&host, &context, std::move(automation_view)};
  g_object_set_data_full(
      G_OBJECT(web_context), "tessarine-link", link,
      +[](gpointer p) { delete static_cast<ContextLink*>(p); });
  const std::string scheme(kScheme);
  webkit_web_context_register_uri_scheme(web_context, scheme.c_str(), on_scheme_request, link,
                                         nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(web_context);
  webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
  if (automation) {
    webkit_web_context_set_automation_allowed(web_context, TRUE);
    g_signal_connect(web_context, "automation-started", G_CALLBACK(on_automation_started), link);
  }
  return web_context;
}

}  // namespace tessarine::framework::gtk
