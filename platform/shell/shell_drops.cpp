// Files dragged onto a view reach its page as shell events with their paths and the pointer position,
// instead of as page drop events: the terminals need the real paths, which the page never sees.
#include "platform/shell/shell_internal.h"

namespace platform::detail {
namespace {

GdkAtom uri_list() { return gdk_atom_intern_static_string("text/uri-list"); }

bool carries_files(GdkDragContext* context) {
  for (GList* each = gdk_drag_context_list_targets(context); each != nullptr; each = each->next) {
    if (GDK_POINTER_TO_ATOM(each->data) == uri_list()) return true;
  }
  return false;
}

Json position(const Window& window) { return Json{{"x", window.drag.x}, {"y", window.drag.y}}; }

gboolean on_motion(GtkWidget* widget, GdkDragContext* context, gint x, gint y, guint time, gpointer data) {
  auto* window = static_cast<Window*>(data);
  if (!carries_files(context)) return FALSE;  // not a file drag: the page handles it itself
  window->drag.x = x;
  window->drag.y = y;
  window->drag.leave_pending = false;
  if (!window->drag.active) {
    window->drag.active = true;
    gtk_drag_get_data(widget, context, uri_list(), time);  // enter is sent once the paths are known
  } else {
    window->shell->emit_to(*window, "shell://drag-over", Json{{"position", position(*window)}});
  }
  gdk_drag_status(context, GDK_ACTION_COPY, time);
  return TRUE;
}

void on_leave(GtkWidget* widget, GdkDragContext*, guint, gpointer data) {
  auto* window = static_cast<Window*>(data);
  if (!window->drag.active) return;
  g_signal_stop_emission_by_name(widget, "drag-leave");
  // GTK reports a leave right before every drop; only a leave without a drop is a real one.
  window->drag.leave_pending = true;
  std::string label = window->label;
  Shell* shell = window->shell;
  run_on_main([shell, label] {
    auto live = shell->find_window(label);
    if (!live || !live->drag.leave_pending || live->drag.dropping) return;
    live->drag = {};
    shell->emit_to(*live, "shell://drag-leave", nullptr);
  });
}

gboolean on_drop(GtkWidget* widget, GdkDragContext* context, gint x, gint y, guint time, gpointer data) {
  auto* window = static_cast<Window*>(data);
  if (!carries_files(context)) return FALSE;
  window->drag.x = x;
  window->drag.y = y;
  window->drag.dropping = true;
  window->drag.leave_pending = false;
  gtk_drag_get_data(widget, context, uri_list(), time);
  return TRUE;
}

void on_data(GtkWidget* widget, GdkDragContext* context, gint, gint, GtkSelectionData* selection, guint, guint time,
             gpointer data) {
  auto* window = static_cast<Window*>(data);
  if (!window->drag.active && !window->drag.dropping) return;
  g_signal_stop_emission_by_name(widget, "drag-data-received");
  Json paths = Json::array();
  gchar** uris = gtk_selection_data_get_uris(selection);
  for (gchar** uri = uris; uri != nullptr && *uri != nullptr; ++uri) {
    if (gchar* path = g_filename_from_uri(*uri, nullptr, nullptr)) {
      paths.push_back(path);
      g_free(path);
    }
  }
  g_strfreev(uris);
  if (window->drag.dropping) {
    window->shell->emit_to(*window, "shell://drag-drop", Json{{"paths", paths}, {"position", position(*window)}});
    gtk_drag_finish(context, TRUE, FALSE, time);
    window->drag = {};
  } else {
    window->shell->emit_to(*window, "shell://drag-enter", Json{{"paths", paths}, {"position", position(*window)}});
  }
}

}  // namespace

void connect_file_drops(Window& window) {
  g_signal_connect(window.view, "drag-motion", G_CALLBACK(on_motion), &window);
  g_signal_connect(window.view, "drag-leave", G_CALLBACK(on_leave), &window);
  g_signal_connect(window.view, "drag-drop", G_CALLBACK(on_drop), &window);
  g_signal_connect(window.view, "drag-data-received", G_CALLBACK(on_data), &window);
}

}  // namespace platform::detail
