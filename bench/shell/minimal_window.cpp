// The floor the shell is measured against: a plain GTK window with one
// WebKitGTK web view on the given address, nothing else.
//
//   minimal_window URL          the window and the view
//   minimal_window URL --raw    plus a script-message handler "raw" that
//                               answers every message at once with null
#include <cstdio>
#include <cstring>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

namespace {

gboolean answer_at_once(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer)
{
    JSCValue* null = jsc_value_new_null(jsc_value_get_context(value));
    webkit_script_message_reply_return_value(reply, null);
    g_object_unref(null);
    return TRUE;
}

} // namespace

int main(int argc, char** argv)
{
    gtk_init(&argc, &argv);
    if (argc < 2) {
        std::fputs("usage: minimal_window URL [--raw]\n", stderr);
        return 2;
    }
    bool raw = argc > 2 && std::strcmp(argv[2], "--raw") == 0;

    GtkWidget* view = nullptr;
    if (raw) {
        WebKitUserContentManager* content = webkit_user_content_manager_new();
        g_signal_connect(content, "script-message-with-reply-received::raw", G_CALLBACK(answer_at_once), nullptr);
        webkit_user_content_manager_register_script_message_handler_with_reply(content, "raw", nullptr);
        view = webkit_web_view_new_with_user_content_manager(content);
        g_object_unref(content);
    } else {
        view = webkit_web_view_new();
    }

    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_container_add(GTK_CONTAINER(window), view);
    // The shell's main window is maximised; the same size keeps the memory comparable.
    gtk_window_maximize(GTK_WINDOW(window));
    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
    webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), argv[1]);
    gtk_widget_show_all(window);
    gtk_main();
    return 0;
}
