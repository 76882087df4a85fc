// Another desktop program for the end-to-end tests, standing in for the file manager and the image
// viewer a user would drag files from or copy images out of.
//
//   desktop_peer clipboard-image WIDTH HEIGHT   owns the clipboard with a WIDTH x HEIGHT image
//   desktop_peer drag-source X Y PATH           a 160 x 160 window at X, Y that drags PATH as a file
//   desktop_peer clipboard-text                 prints the clipboard's text and ends
//
// The first two print "ready" once in place and run until stopped.
#include <gtk/gtk.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

std::string dragged_uri;

void on_drag_data_get(GtkWidget*, GdkDragContext*, GtkSelectionData* data, guint, guint, gpointer) {
  const gchar* uris[] = {dragged_uri.c_str(), nullptr};
  gtk_selection_data_set_uris(data, const_cast<gchar**>(uris));
}

gboolean announce(gpointer) {
  std::printf("ready\n");
  std::fflush(stdout);
  return G_SOURCE_REMOVE;
}

}  // namespace

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  if (argc == 2 && std::strcmp(argv[1], "clipboard-text") == 0) {
    gchar* text = gtk_clipboard_wait_for_text(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD));
    std::printf("%s", text ? text : "");
    g_free(text);
    return text ? 0 : 1;
  }
  if (argc == 4 && std::strcmp(argv[1], "clipboard-image") == 0) {
    GdkPixbuf* image = gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, std::atoi(argv[2]), std::atoi(argv[3]));
    gdk_pixbuf_fill(image, 0x3366ccff);
    gtk_clipboard_set_image(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD), image);
    g_object_unref(image);
  } else if (argc == 5 && std::strcmp(argv[1], "drag-source") == 0) {
    gchar* uri = g_filename_to_uri(argv[4], nullptr, nullptr);
    dragged_uri = uri;
    g_free(uri);
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window), "drag source");
    gtk_window_set_default_size(GTK_WINDOW(window), 160, 160);
    gtk_window_move(GTK_WINDOW(window), std::atoi(argv[2]), std::atoi(argv[3]));
    GtkWidget* area = gtk_event_box_new();
    gtk_container_add(GTK_CONTAINER(window), area);
    GtkTargetEntry target{const_cast<gchar*>("text/uri-list"), 0, 0};
    gtk_drag_source_set(area, GDK_BUTTON1_MASK, &target, 1, GDK_ACTION_COPY);
    g_signal_connect(area, "drag-data-get", G_CALLBACK(on_drag_data_get), nullptr);
    gtk_widget_show_all(window);
  } else {
    std::fprintf(stderr, "usage: desktop_peer clipboard-image W H | drag-source X Y PATH | clipboard-text\n");
    return 2;
  }
  g_timeout_add(300, announce, nullptr);
  gtk_main();
}
