// The application menu on GTK: every item's accelerator is bound on each window, so it works whether
// or not the menu is open, and F10 (the desktop's menu key) pops the menu up over the page. The page
// keeps the whole window: no menu bar takes room from it.
#include "core/log.h"
#include "platform/shell/shell_internal.h"

namespace platform::detail {
namespace {

// Turns a menu description into GTK popup menus and carries out whatever the user picks.
// Shell::set_menu checks the whole description, stores it and has install_menu rebuild the widgets
// and shortcuts of each window. A click and a shortcut take separate callbacks but meet in
// Shell::on_menu_item, which picks the action by role and passes custom items to the menu hook.
// The menu and the window map belong to the main thread, so this code has to run there.
struct ItemAction {
  Window* window;
  MenuItem item;
};

// GLib calls this when the owning closure goes away, so an ItemAction lives exactly as long as its
// signal connection or shortcut binding.
void delete_action(gpointer data, GClosure*) { delete static_cast<ItemAction*>(data); }

void on_item_activate(GtkMenuItem*, gpointer data) {
  auto* action = static_cast<ItemAction*>(data);
  action->window->shell->on_menu_item(*action->window, action->item);
}

gboolean on_item_accelerator(GtkAccelGroup*, GObject*, guint, GdkModifierType, gpointer data) {
  auto* action = static_cast<ItemAction*>(data);
  action->window->shell->on_menu_item(*action->window, action->item);
  // TRUE marks the key as handled, so GTK does not go on to offer it to the page.
  return TRUE;
}

gboolean on_menu_key(GtkAccelGroup*, GObject*, guint, GdkModifierType, gpointer data) {
  auto* window = static_cast<Window*>(data);
  gtk_menu_popup_at_widget(GTK_MENU(window->menu), GTK_WIDGET(window->view), GDK_GRAVITY_NORTH_WEST,
                           GDK_GRAVITY_NORTH_WEST, nullptr);
  return TRUE;
}

std::string standard_title(MenuRole role) {
  switch (role) {
    case MenuRole::about: return "About";
    case MenuRole::hide: return "Hide";
    case MenuRole::show_all: return "Show All";
    case MenuRole::quit: return "Quit";
    case MenuRole::undo: return "Undo";
    case MenuRole::redo: return "Redo";
    case MenuRole::cut: return "Cut";
    case MenuRole::copy: return "Copy";
    case MenuRole::paste: return "Paste";
    case MenuRole::select_all: return "Select All";
    case MenuRole::minimize: return "Minimize";
    case MenuRole::close_window: return "Close Window";
    default: return "";
  }
}

// A predefined role takes its fixed shortcut and ignores item.accelerator. An empty result is a
// success meaning "no shortcut"; only a custom item whose text gtk_accelerator rejects gives an
// error.
core::Result<std::string> accelerator_of(const MenuItem& item) {
  if (item.role != MenuRole::custom) return std::string(predefined_accelerator(item.role));
  if (item.accelerator.empty()) return std::string();
  auto accelerator = gtk_accelerator(item.accelerator);
  if (!accelerator) return core::fail("menu item " + item.id + " has an unusable accelerator " + item.accelerator);
  return *accelerator;
}

core::Result<GtkWidget*> build_item(Window& window, const MenuItem& item) {
  if (item.role == MenuRole::separator) return gtk_separator_menu_item_new();
  std::string title = item.title.empty() ? standard_title(item.role) : item.title;
  GtkWidget* widget = gtk_menu_item_new_with_label(title.c_str());
  gtk_widget_set_sensitive(widget, item.enabled);
  // The action holds its own copy of the item but only a plain pointer to the window, which must
  // therefore outlive the widget.
  g_signal_connect_data(widget, "activate", G_CALLBACK(on_item_activate), new ItemAction{&window, item},
                        delete_action, GConnectFlags(0));
  auto accelerator = accelerator_of(item);
  if (!accelerator) {
    gtk_widget_destroy(widget);
    return std::unexpected(accelerator.error());
  }
  if (!accelerator->empty()) {
    guint key = 0;
    GdkModifierType modifiers{};
    gtk_accelerator_parse(accelerator->c_str(), &key, &modifiers);
    GtkWidget* label = gtk_bin_get_child(GTK_BIN(widget));
    // This only displays the shortcut beside the title; the key itself works through the
    // accelerator group below.
    gtk_accel_label_set_accel(GTK_ACCEL_LABEL(label), key, modifiers);
    // A second ItemAction, because the widget's closure and this one each delete their own.
    GClosure* closure = g_cclosure_new(G_CALLBACK(on_item_accelerator), new ItemAction{&window, item}, delete_action);
    gtk_accel_group_connect(window.accelerators, key, modifiers, GTK_ACCEL_VISIBLE, closure);
  }
  return widget;
}

}  // namespace

// Everything is checked before anything changes, so a rejected menu leaves the earlier one working
// in every window.
core::Result<void> Shell::set_menu(const MenuBar& menu) {
  for (const Submenu& submenu : menu.submenus) {
    for (const MenuItem& item : submenu.items) {
      if (item.role == MenuRole::custom && item.id.empty()) return core::fail("a custom menu item has no id");
      QV_TRY_VOID(accelerator_of(item));
    }
  }
  menu_ = menu;
  for (auto& [label, window] : windows_) install_menu(*window);
  return {};
}

// Needs menu_ to be set. It can run repeatedly on a window, replacing the earlier shortcuts and
// popup.
void Shell::install_menu(Window& window) {
  // Without this the old shortcuts would keep firing beside the new ones. Removing the group drops
  // the window's reference, the unref drops ours.
  if (window.accelerators) {
    gtk_window_remove_accel_group(GTK_WINDOW(window.window), window.accelerators);
    g_object_unref(window.accelerators);
  }
  // The new group must exist before the items are built, since build_item binds their shortcuts to
  // it.
  window.accelerators = gtk_accel_group_new();
  gtk_window_add_accel_group(GTK_WINDOW(window.window), window.accelerators);

  GtkWidget* root = gtk_menu_new();
  for (const Submenu& submenu : menu_->submenus) {
    GtkWidget* heading = gtk_menu_item_new_with_label(submenu.title.c_str());
    GtkWidget* items = gtk_menu_new();
    for (const MenuItem& item : submenu.items) {
      // Items without a counterpart on this desktop are left out; set_menu checked the rest.
      if (item.role == MenuRole::services || item.role == MenuRole::hide_others) continue;
      if (auto widget = build_item(window, item)) gtk_menu_shell_append(GTK_MENU_SHELL(items), *widget);
    }
    gtk_menu_item_set_submenu(GTK_MENU_ITEM(heading), items);
    gtk_menu_shell_append(GTK_MENU_SHELL(root), heading);
  }
  // New menu items start hidden; this shows them and those in the submenus, while the popup itself
  // stays closed until F10.
  gtk_widget_show_all(root);

  if (window.menu) gtk_widget_destroy(window.menu);
  window.menu = root;
  gtk_menu_attach_to_widget(GTK_MENU(root), window.window, nullptr);
  guint key = 0;
  GdkModifierType modifiers{};
  gtk_accelerator_parse("F10", &key, &modifiers);
  // No destroy callback here: the closure borrows the window rather than owning it. The handler
  // reads window.menu at the key press.
  GClosure* popup = g_cclosure_new(G_CALLBACK(on_menu_key), &window, nullptr);
  gtk_accel_group_connect(window.accelerators, key, modifiers, GTK_ACCEL_VISIBLE, popup);
}

void Shell::on_menu_item(Window& window, const MenuItem& item) {
  auto editing = [&](const char* command) { webkit_web_view_execute_editing_command(window.view, command); };
  switch (item.role) {
    case MenuRole::custom:
      if (hooks_.menu_event) hooks_.menu_event(shared_from_this(), item.id);
      return;
    case MenuRole::about:
      // The arguments are name and value pairs ended by a null; an empty item title passes null as
      // the value of "title".
      gtk_show_about_dialog(GTK_WINDOW(window.window), "program-name", config_.product_name.c_str(), "version",
                            config_.version.c_str(), "comments", config_.description.c_str(), "title",
                            item.title.empty() ? nullptr : item.title.c_str(), nullptr);
      return;
    case MenuRole::quit: quit(); return;
    case MenuRole::hide:
      for (auto& [label, each] : windows_) gtk_window_iconify(GTK_WINDOW(each->window));
      return;
    case MenuRole::show_all:
      for (auto& [label, each] : windows_) gtk_window_present(GTK_WINDOW(each->window));
      return;
    case MenuRole::undo: editing(WEBKIT_EDITING_COMMAND_UNDO); return;
    case MenuRole::redo: editing(WEBKIT_EDITING_COMMAND_REDO); return;
    case MenuRole::cut: editing(WEBKIT_EDITING_COMMAND_CUT); return;
    case MenuRole::copy: editing(WEBKIT_EDITING_COMMAND_COPY); return;
    case MenuRole::paste: editing(WEBKIT_EDITING_COMMAND_PASTE); return;
    case MenuRole::select_all: editing(WEBKIT_EDITING_COMMAND_SELECT_ALL); return;
    case MenuRole::minimize: gtk_window_iconify(GTK_WINDOW(window.window)); return;
    // Asks for closing as the title bar's button would, so close handlers still get their say,
    // unlike destroying the window.
    case MenuRole::close_window: gtk_window_close(GTK_WINDOW(window.window)); return;
    // Nothing to do: separators get no activate handler, and install_menu leaves the other two
    // out.
    case MenuRole::separator:
    case MenuRole::services:
    case MenuRole::hide_others: return;
  }
}

}  // namespace platform::detail
