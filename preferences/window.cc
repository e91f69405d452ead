#include "preferences/window.h"

#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "preferences/labels.h"
#include "settings/keys.h"
#include "settings/library_outputs.h"
#include "settings/settings_file.h"

namespace preferences {
namespace {

namespace fs = std::filesystem;

// The container of the pages: from libadwaita 1.5 on, preferences are an AdwPreferencesDialog
// (shown in a window of its own, as a dialog with no parent window is), before it an
// AdwPreferencesWindow. Only these few calls differ; the pages and rows are the same.
#if ADW_CHECK_VERSION(1, 5, 0)
using Container = AdwPreferencesDialog;
Container* newContainer() {
  return ADW_PREFERENCES_DIALOG(adw_preferences_dialog_new());
}
void addToast(Container* container, AdwToast* toast) {
  adw_preferences_dialog_add_toast(container, toast);
}
void addPage(Container* container, AdwPreferencesPage* page) {
  adw_preferences_dialog_add(container, page);
}
void setUp(Container* container, const char* title) {
  adw_dialog_set_title(ADW_DIALOG(container), title);
  // Wider than the window before (640): the page tabs put icon and name side by side, and
  // at 640 and 720 the last one ("Performance") was cut short beside the window's buttons.
  adw_dialog_set_content_width(ADW_DIALOG(container), 760);
  adw_dialog_set_content_height(ADW_DIALOG(container), 600);
  adw_preferences_dialog_set_search_enabled(container, FALSE);
}
// present shows the container and gives the window it is shown in.
GtkWindow* present(Container* container) {
  adw_dialog_present(ADW_DIALOG(container), nullptr);
  return GTK_WINDOW(gtk_widget_get_root(GTK_WIDGET(container)));
}
#else
using Container = AdwPreferencesWindow;
Container* newContainer() {
  return ADW_PREFERENCES_WINDOW(adw_preferences_window_new());
}
void addToast(Container* container, AdwToast* toast) {
  adw_preferences_window_add_toast(container, toast);
}
void addPage(Container* container, AdwPreferencesPage* page) {
  adw_preferences_window_add(container, page);
}
void setUp(Container* container, const char* title) {
  gtk_window_set_title(GTK_WINDOW(container), title);
  gtk_window_set_default_size(GTK_WINDOW(container), 640, 600);
  adw_preferences_window_set_search_enabled(container, FALSE);
}
GtkWindow* present(Container* container) {
  gtk_window_present(GTK_WINDOW(container));
  return GTK_WINDOW(container);
}
#endif

// Context is what every row of one window shares; the container owns it.
struct Binding;
struct Context {
  ~Context() {
    g_cancellable_cancel(choosing);
    g_object_unref(choosing);
  }
  Context() = default;
  Context(const Context&) = delete;
  Context& operator=(const Context&) = delete;

  fs::path file;
  ReportFault report;
  Container* container = nullptr;
  // choosing: cancelled with the window, so that a folder chooser still open then answers
  // nobody.
  GCancellable* choosing = g_cancellable_new();
  Binding* location = nullptr;  // the output location's row
  Binding* folder = nullptr;    // the output folder's row
  // locationWaits: "In one folder" was picked before a folder was chosen; it is saved once the
  // folder chooser gives one.
  bool locationWaits = false;
};

// Binding ties one row to its key; its row owns it. `saved` is the value the file holds, which
// a refused change goes back to.
struct Binding {
  Context* context = nullptr;
  const settings::Key* key = nullptr;
  std::string saved;
  std::vector<std::string> values;  // a combo row's values, by position
  bool restoring = false;
  GtkWidget* widget = nullptr;  // the spin button, entry row or combo row
};

void toast(Context& context, const std::string& text) {
  AdwToast* message = adw_toast_new(text.c_str());
  adw_toast_set_timeout(message, 0);  // a refusal stays until it is read
  addToast(context.container, message);
}

// save writes `value`; true when it was written. A refusal or a failure is shown in the
// window and reported, and the row is to go back to what the file holds.
bool save(Binding& binding, const std::string& value) {
  Context& context = *binding.context;
  if (value == binding.saved) return true;  // a row put back, not changed
  try {
    if (const std::optional<std::string> refusal =
            settings::setSetting(context.file, binding.key->dotted(), value)) {
      toast(context, *refusal);
      return false;
    }
    binding.saved = value;
    return true;
  } catch (const std::exception& error) {
    context.report(error.what());
    toast(context, error.what());
    return false;
  }
}

template <typename Object>
void own(Object* object, Binding* binding) {
  g_object_set_data_full(G_OBJECT(object), "tonebrook-binding", binding,
                         [](gpointer data) { delete static_cast<Binding*>(data); });
}

Binding* bindingOf(GtkWidget* row) {
  return static_cast<Binding*>(g_object_get_data(G_OBJECT(row), "tonebrook-binding"));
}

Binding* newBinding(Context& context, const settings::Settings& chosen, std::string_view dotted) {
  auto* binding = new Binding;
  binding->context = &context;
  binding->key = settings::findKey(dotted);
  binding->saved = chosen.value(dotted);
  return binding;
}

void setTexts(AdwPreferencesRow* row, std::string_view dotted) {
  adw_preferences_row_set_title(row, rowTitle(dotted).c_str());
  if (ADW_IS_ACTION_ROW(row)) {
    const std::string subtitle = rowSubtitle(dotted);
    if (!subtitle.empty()) adw_action_row_set_subtitle(ADW_ACTION_ROW(row), subtitle.c_str());
  }
}

// showSaved puts a combo row back to the value the file holds.
void showSaved(Binding& binding) {
  binding.restoring = true;
  for (guint at = 0; at < binding.values.size(); ++at) {
    if (binding.values[at] == binding.saved) {
      adw_combo_row_set_selected(ADW_COMBO_ROW(binding.widget), at);
    }
  }
  binding.restoring = false;
}

void chooseFolder(Binding& folder);

// The rows' signal handlers. A change the settings refuse puts the row back to the file's value
// (with `restoring` set, so that putting it back is not taken for another change).
void onSelected(AdwComboRow* row, GParamSpec* /*property*/, gpointer data) {
  auto& binding = *static_cast<Binding*>(data);
  if (binding.restoring) return;
  const guint index = adw_combo_row_get_selected(row);
  if (index >= binding.values.size()) return;
  Context& context = *binding.context;
  const bool needsFolder = &binding == context.location &&
                           binding.values[index] == settings::kFolder &&
                           context.folder->saved.empty();
  if (!needsFolder && save(binding, binding.values[index])) return;
  showSaved(binding);
  if (needsFolder) {
    // No folder yet: ask for one; the location follows once it is chosen.
    context.locationWaits = true;
    chooseFolder(*context.folder);
  }
}

void onSpun(GtkSpinButton* button, gpointer data) {
  auto& binding = *static_cast<Binding*>(data);
  if (binding.restoring) return;
  if (save(binding, std::to_string(gtk_spin_button_get_value_as_int(button)))) return;
  binding.restoring = true;
  gtk_spin_button_set_value(button, std::stod(binding.saved));
  binding.restoring = false;
}

void onApplied(AdwEntryRow* entry, gpointer data) {
  auto& binding = *static_cast<Binding*>(data);
  if (save(binding, gtk_editable_get_text(GTK_EDITABLE(entry)))) return;
  gtk_editable_set_text(GTK_EDITABLE(entry), binding.saved.c_str());
}

void showFolder(Binding& binding) {
  const std::string shown = binding.saved.empty() ? "None chosen" : binding.saved;
  adw_action_row_set_subtitle(ADW_ACTION_ROW(binding.widget), shown.c_str());
}

// folderChosen saves the folder the chooser gave (none: it was dismissed), then the location
// that waited for it.
void folderChosen(Binding& binding, GFile* folder) {
  char* path = folder != nullptr ? g_file_get_path(folder) : nullptr;
  if (path != nullptr && save(binding, path)) showFolder(binding);
  g_free(path);
  Context& context = *binding.context;
  if (context.locationWaits && !binding.saved.empty() &&
      save(*context.location, std::string(settings::kFolder))) {
    showSaved(*context.location);
  }
  context.locationWaits = false;
}

GtkWindow* windowOf(const Context& context) {
  return GTK_WINDOW(gtk_widget_get_root(GTK_WIDGET(context.container)));
}

void onChoose(GtkButton* /*button*/, gpointer data) {
  chooseFolder(*static_cast<Binding*>(data));
}

#if GTK_CHECK_VERSION(4, 10, 0)
void onFolderChosen(GObject* chooser, GAsyncResult* result, gpointer data) {
  GError* error = nullptr;
  GFile* folder = gtk_file_dialog_select_folder_finish(GTK_FILE_DIALOG(chooser), result, &error);
  if (error != nullptr) {
    // Cancelled: the window and its rows are gone.
    const bool gone = g_error_matches(error, GTK_DIALOG_ERROR, GTK_DIALOG_ERROR_CANCELLED) ||
                      g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED);
    g_error_free(error);
    if (gone) return;
  }
  folderChosen(*static_cast<Binding*>(data), folder);
  if (folder != nullptr) g_object_unref(folder);
}

void chooseFolder(Binding& binding) {
  GtkFileDialog* chooser = gtk_file_dialog_new();
  gtk_file_dialog_set_title(chooser, "Folder for Converted Files");
  gtk_file_dialog_set_accept_label(chooser, "_Select");
  gtk_file_dialog_set_modal(chooser, TRUE);
  if (!binding.saved.empty()) {
    GFile* current = g_file_new_for_path(binding.saved.c_str());
    gtk_file_dialog_set_initial_file(chooser, current);
    g_object_unref(current);
  }
  gtk_file_dialog_select_folder(chooser, windowOf(*binding.context), binding.context->choosing,
                                onFolderChosen, &binding);
  g_object_unref(chooser);  // the pending choice holds it
}
#else
void onFolderChosen(GtkNativeDialog* chooser, int response, gpointer data) {
  GFile* folder = response == GTK_RESPONSE_ACCEPT
                      ? gtk_file_chooser_get_file(GTK_FILE_CHOOSER(chooser))
                      : nullptr;
  folderChosen(*static_cast<Binding*>(data), folder);
  if (folder != nullptr) g_object_unref(folder);
  g_object_unref(chooser);
}

void chooseFolder(Binding& binding) {
  GtkFileChooserNative* chooser =
      gtk_file_chooser_native_new("Folder for Converted Files", windowOf(*binding.context),
                                  GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, "_Select", "_Cancel");
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(chooser), TRUE);
  g_signal_connect(chooser, "response", G_CALLBACK(onFolderChosen), &binding);
  if (!binding.saved.empty()) {
    GFile* current = g_file_new_for_path(binding.saved.c_str());
    gtk_file_chooser_set_file(GTK_FILE_CHOOSER(chooser), current, nullptr);
    g_object_unref(current);
  }
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(chooser));
}
#endif

// comboRow: a key whose values are words, one entry each.
GtkWidget* comboRow(Context& context, const settings::Settings& chosen, std::string_view dotted) {
  Binding* binding = newBinding(context, chosen, dotted);
  GtkStringList* labels = gtk_string_list_new(nullptr);
  guint selected = 0;
  for (const std::string_view word : binding->key->allowed.words) {
    if (word == binding->saved) selected = static_cast<guint>(binding->values.size());
    binding->values.emplace_back(word);
    gtk_string_list_append(labels, valueLabel(dotted, word).c_str());
  }
  GtkWidget* row = adw_combo_row_new();
  binding->widget = row;
  setTexts(ADW_PREFERENCES_ROW(row), dotted);
  adw_combo_row_set_model(ADW_COMBO_ROW(row), G_LIST_MODEL(labels));
  g_object_unref(labels);
  adw_combo_row_set_selected(ADW_COMBO_ROW(row), selected);
  own(row, binding);
  g_signal_connect(row, "notify::selected", G_CALLBACK(onSelected), binding);
  return row;
}

// spinRow: a key whose values are a range of whole numbers.
GtkWidget* spinRow(Context& context, const settings::Settings& chosen, std::string_view dotted) {
  Binding* binding = newBinding(context, chosen, dotted);
  const auto& allowed = binding->key->allowed;
  GtkWidget* spin = gtk_spin_button_new_with_range(allowed.lowest, allowed.highest, 1);
  binding->widget = spin;
  gtk_spin_button_set_value(GTK_SPIN_BUTTON(spin), std::stod(binding->saved));
  gtk_spin_button_set_numeric(GTK_SPIN_BUTTON(spin), TRUE);
  gtk_widget_set_valign(spin, GTK_ALIGN_CENTER);
  GtkWidget* row = adw_action_row_new();
  setTexts(ADW_PREFERENCES_ROW(row), dotted);
  adw_action_row_add_suffix(ADW_ACTION_ROW(row), spin);
  adw_action_row_set_activatable_widget(ADW_ACTION_ROW(row), spin);
  own(spin, binding);
  g_signal_connect(spin, "value-changed", G_CALLBACK(onSpun), binding);
  return row;
}

// subfolderRow: the subfolder's name, saved when applied (Enter or the row's button).
GtkWidget* subfolderRow(Context& context, const settings::Settings& chosen) {
  Binding* binding = newBinding(context, chosen, settings::kOutputSubfolder);
  GtkWidget* row = adw_entry_row_new();
  binding->widget = row;
  setTexts(ADW_PREFERENCES_ROW(row), settings::kOutputSubfolder);
  gtk_editable_set_text(GTK_EDITABLE(row), binding->saved.c_str());
  adw_entry_row_set_show_apply_button(ADW_ENTRY_ROW(row), TRUE);
  own(row, binding);
  g_signal_connect(row, "apply", G_CALLBACK(onApplied), binding);
  return row;
}

// folderRow: the one output folder, chosen in the desktop's folder chooser.
GtkWidget* folderRow(Context& context, const settings::Settings& chosen) {
  Binding* binding = newBinding(context, chosen, settings::kOutputFolder);
  GtkWidget* row = adw_action_row_new();
  binding->widget = row;
  adw_preferences_row_set_title(ADW_PREFERENCES_ROW(row),
                                rowTitle(settings::kOutputFolder).c_str());
  showFolder(*binding);
  GtkWidget* button = gtk_button_new_with_mnemonic("_Choose…");
  gtk_widget_set_valign(button, GTK_ALIGN_CENTER);
  adw_action_row_add_suffix(ADW_ACTION_ROW(row), button);
  adw_action_row_set_activatable_widget(ADW_ACTION_ROW(row), button);
  own(row, binding);
  g_signal_connect(button, "clicked", G_CALLBACK(onChoose), binding);
  return row;
}

GtkWidget* rowFor(Context& context, const settings::Settings& chosen, std::string_view dotted) {
  const settings::Key* key = settings::findKey(dotted);
  if (key->allowed.words.empty()) return spinRow(context, chosen, dotted);
  return comboRow(context, chosen, dotted);
}

AdwPreferencesGroup* addGroup(AdwPreferencesPage* page, const char* title,
                              const char* description) {
  GtkWidget* group = adw_preferences_group_new();
  adw_preferences_group_set_title(ADW_PREFERENCES_GROUP(group), title);
  if (description != nullptr) {
    adw_preferences_group_set_description(ADW_PREFERENCES_GROUP(group), description);
  }
  adw_preferences_page_add(page, ADW_PREFERENCES_GROUP(group));
  return ADW_PREFERENCES_GROUP(group);
}

AdwPreferencesPage* newPage(Context& context, const char* title, const char* icon) {
  GtkWidget* page = adw_preferences_page_new();
  adw_preferences_page_set_title(ADW_PREFERENCES_PAGE(page), title);
  adw_preferences_page_set_icon_name(ADW_PREFERENCES_PAGE(page), icon);
  addPage(context.container, ADW_PREFERENCES_PAGE(page));
  return ADW_PREFERENCES_PAGE(page);
}

}  // namespace

GtkWindow* openWindow(GtkApplication* application, const fs::path& file,
                      const ReportFault& report) {
  auto context = std::make_unique<Context>();
  context->file = file;
  context->report = report;
  bool faults = false;
  const settings::Settings chosen = settings::loadSettings(file, [&](std::string_view line) {
    faults = true;
    report(line);
  });

  context->container = newContainer();
  Container* container = context->container;
  setUp(container, "Tonebrook Preferences");

  AdwPreferencesGroup* quality =
      addGroup(newPage(*context, "Formats", "audio-x-generic-symbolic"), "Quality",
               "How each format is encoded. The defaults suit most listening.");
  for (const FinderConversion::Format& format : FinderConversion::kFormats) {
    adw_preferences_group_add(quality, rowFor(*context, chosen, settings::formatKey(format)));
    if (format.variant != nullptr) {
      adw_preferences_group_add(quality,
                                rowFor(*context, chosen, settings::variantChoiceKey(format)));
      adw_preferences_group_add(quality,
                                rowFor(*context, chosen, settings::variantSettingKey(format)));
    }
  }

  // The formats fill their page; the loudness tags, a property of the converted files, go
  // with where those files go.
  AdwPreferencesPage* outputPage = newPage(*context, "Output", "folder-symbolic");
  AdwPreferencesGroup* output =
      addGroup(outputPage, "Converted Files",
               "A chosen folder keeps its tree. A name that is taken gets a number; nothing is "
               "ever overwritten.");
  GtkWidget* location = rowFor(*context, chosen, settings::kOutputLocation);
  context->location = bindingOf(location);
  adw_preferences_group_add(output, location);
  adw_preferences_group_add(output, subfolderRow(*context, chosen));
  GtkWidget* folder = folderRow(*context, chosen);
  context->folder = bindingOf(folder);
  adw_preferences_group_add(output, folder);
  adw_preferences_group_add(output, rowFor(*context, chosen, settings::kOutputExisting));
  AdwPreferencesGroup* loudness = addGroup(outputPage, "Loudness", nullptr);
  adw_preferences_group_add(loudness, rowFor(*context, chosen, settings::kLoudnessTags));

  AdwPreferencesGroup* originals =
      addGroup(newPage(*context, "Originals", "user-trash-symbolic"), "Original Files", nullptr);
  adw_preferences_group_add(originals, rowFor(*context, chosen, settings::kOriginalsAfter));

  AdwPreferencesGroup* performance =
      addGroup(newPage(*context, "Performance", "system-run-symbolic"), "Conversions", nullptr);
  adw_preferences_group_add(performance, rowFor(*context, chosen, settings::kJobsParallel));

  if (faults) {
    toast(*context, "Some settings could not be used; their defaults are shown");
  }
  g_object_set_data_full(G_OBJECT(container), "tonebrook-context", context.release(),
                         [](gpointer data) { delete static_cast<Context*>(data); });
  GtkWindow* window = present(container);
  gtk_window_set_application(window, application);
  return window;
}

}  // namespace preferences
