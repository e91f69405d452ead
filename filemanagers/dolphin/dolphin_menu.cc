// Tonebrook's "Convert to" submenu in Dolphin (KIO's KAbstractFileItemActionPlugin): the
// formats and "Preferences…" in the words and order of the other file managers' menus, offered
// when the selection holds audio, video or a folder (and the user did not remove the add-on from
// this home: filemanagers/menu/home_state.h), each format running the Services client on
// every selected local item. The same source builds for KDE Frameworks 5 (Qt 5) and 6 (Qt 6):
// the calls it makes are alike in both.
//
// KIO asks a plugin whose metadata names a MIME type that the selection's common type
// inherits (KFileItemActions, addPluginActionsTo). Every file type inherits
// application/octet-stream, and a mix of file types has none in common, which KIO then takes
// for application/octet-stream; a folder is inode/directory; and a mix of folders and files
// has the empty type, which Qt's MIME database (5 and 6) also counts as
// application/octet-stream. So the two types of tonebrook-dolphin.json bring every selection
// here, and the rule of the other menus (filemanagers/menu/selection.h) decides.
#include <KAbstractFileItemActionPlugin>
#include <KActionMenu>
#include <KFileItem>
#include <KFileItemListProperties>
#include <KPluginFactory>
#include <QAction>
#include <QIcon>
#include <string>
#include <string_view>
#include <vector>

#include "exchange/formats.h"
#include "filemanagers/menu/client_launch.h"
#include "filemanagers/menu/home_state.h"
#include "filemanagers/menu/menu_words.h"
#include "filemanagers/menu/selection.h"
#include "filemanagers/menu/shown_format.h"

namespace {

QString text(std::string_view words) {
  return QString::fromUtf8(words.data(), static_cast<int>(words.size()));
}

filemanagers::SelectedItem describe(const KFileItem& file) {
  filemanagers::SelectedItem item;
  item.mimeType = file.mimetype().toStdString();
  item.folder = file.isDir();
  // The local path of a file: URL, or the one a KIO worker names for its item (desktop:/...).
  const QString path = file.localPath();
  if (!path.isEmpty()) item.path = path.toStdString();
  return item;
}

}  // namespace

class TonebrookDolphinMenu : public KAbstractFileItemActionPlugin {
  Q_OBJECT

 public:
  TonebrookDolphinMenu(QObject* parent, const QVariantList& /*arguments*/)
      : KAbstractFileItemActionPlugin(parent) {}

  QList<QAction*> actions(const KFileItemListProperties& selection,
                          QWidget* /*parentWidget*/) override {
    std::vector<filemanagers::SelectedItem> items;
    for (const KFileItem& file : selection.items()) items.push_back(describe(file));
    const auto paths = filemanagers::conversionPaths(items);
    if (!paths ||
        !filemanagers::menuOffered(filemanagers::homeStateOf(filemanagers::currentPlaces().home))) {
      return {};
    }
    // The submenu belongs to its action, which KIO's menu takes and the plugin owns.
    auto* convert = new KActionMenu(QIcon::fromTheme(text(filemanagers::kIconName)),
                                    text(filemanagers::kSubmenuLabel), this);
    convert->setObjectName(QString::fromStdString(filemanagers::submenuName()));
    convert->setToolTip(text(filemanagers::kSubmenuTip));
    for (const FinderConversion::Format& format : FinderConversion::kFormats) {
      const std::string shown = filemanagers::menuLabelOf(format);
      auto* item = new QAction(QIcon::fromTheme(text(filemanagers::kIconName)),
                               QString::fromStdString(shown), convert);
      item->setObjectName(QString::fromStdString(filemanagers::itemName(format.name)));
      item->setToolTip(QString::fromStdString(filemanagers::itemTip(shown)));
      connect(item, &QAction::triggered, item, [name = format.name, paths = *paths] {
        filemanagers::launchClient(filemanagers::currentPlaces(), name, paths);
      });
      convert->addAction(item);
    }
    auto* preferences = new QAction(QIcon::fromTheme(text(filemanagers::kPreferencesIcon)),
                                    text(filemanagers::kPreferencesLabel), convert);
    preferences->setObjectName(QString::fromStdString(filemanagers::preferencesName()));
    preferences->setToolTip(text(filemanagers::kPreferencesTip));
    connect(preferences, &QAction::triggered, preferences,
            [] { filemanagers::launchPreferences(filemanagers::currentPlaces()); });
    convert->addAction(preferences);
    return {convert};
  }
};

K_PLUGIN_CLASS_WITH_JSON(TonebrookDolphinMenu, "tonebrook-dolphin.json")

#include "dolphin_menu.moc"
