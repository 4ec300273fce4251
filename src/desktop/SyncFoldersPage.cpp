/*
 * Lists each local sync tree as a top-level row, with its relations to other devices as child
 * rows, and keeps a status line and Pause, Add and Delete buttons under them. Reload reads the
 * trees, relations and device names into trees_, hands their ids to activity_ and calls Rebuild,
 * which recreates every item and stores each id under kIdRole. Refresh keeps the items and only
 * rewrites their status text and tooltips, finding each row again by id in trees_. Two observers
 * call Reload whenever either table changes. User actions go to actions_, and the rows change only
 * when those observers fire, never directly from an action.
 */
#include "desktop/SyncFoldersPage.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QMessageBox>
#include <QStyle>
#include <QVBoxLayout>
#include <algorithm>
#include <map>
#include <optional>

#include "core/StatusBoard.h"
#include "desktop/DeviceIcons.h"
#include "desktop/FileManager.h"
#include "desktop/Icons.h"
#include "desktop/ServiceRequests.h"
#include "desktop/Strings.h"
#include "device/Device.h"
#include "index/Tree.h"
#include "peer/Relations.h"

namespace morvex::desktop {
namespace {

// Tree ids and relation ids are stored under the same role, so the id alone does not tell the two
// apart: top-level items carry tree ids and child items carry relation ids.
constexpr int kIdRole = Qt::UserRole;
// Lower bound for the device column; Rebuild widens the column to fit its contents but never
// narrows it below this.
constexpr int kDeviceColumnWidth = 95;

QString Utf8(const std::string& text) { return QString::fromStdString(text); }
QString Translated(const char* text) { return QString::fromUtf8(core::Tr(text)); }

}  // namespace

// Follows one table (Tree or Sync): the page reads what it needs itself on
// its own thread, and not at all once it is gone.
SyncFoldersPage::SyncFoldersPage(const DesktopContext& context, QWidget* parent)
    : SyncFoldersPage(context, parent, nullptr) {}

SyncFoldersPage::SyncFoldersPage(const DesktopContext& context, QWidget* parent, IFolderActions& actions)
    : SyncFoldersPage(context, parent, &actions) {}

// ownActions_ is declared before actions_, so it is built first and actions_ can bind to it. It
// stays null when a caller supplies the actions.
SyncFoldersPage::SyncFoldersPage(const DesktopContext& context, QWidget* parent, IFolderActions* actions)
    : QWidget(parent),
      context_(context),
      ownActions_(actions ? nullptr : std::make_unique<LocalFolderClient>(context, this)),
      actions_(actions ? *actions : *ownActions_) {
  // Blocks on a modal question. Only Ok gives true; Cancel or closing the box gives false.
  confirm_ = [this](const QString& question) {
    return QMessageBox::question(this, QString(), question, QMessageBox::Ok | QMessageBox::Cancel) ==
           QMessageBox::Ok;
  };
  // Does not block: open() returns at once and WA_DeleteOnClose frees the box when it is closed,
  // so callers carry on right after telling.
  tell_ = [this](const QString& message) {
    auto* box = new QMessageBox(QMessageBox::Information, QString::fromUtf8(Text(107)), message, QMessageBox::Ok,
                                this);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->open();
  };

  list_ = new QTreeWidget(this);
  list_->setObjectName(QStringLiteral("folderList"));
  // The three columns follow the Column enum (path, device, status); the device header is left
  // blank.
  list_->setColumnCount(3);
  list_->setHeaderLabels({Translated(text::kRemotePath), QString(), Translated(text::kStatus)});
  list_->setUniformRowHeights(true);
  list_->setSelectionMode(QAbstractItemView::SingleSelection);
  list_->setSelectionBehavior(QAbstractItemView::SelectRows);
  list_->setExpandsOnDoubleClick(false);  // a double click opens the folder
  list_->header()->setStretchLastSection(true);
  list_->setColumnWidth(kPathColumn, 250);
  list_->setColumnWidth(kDeviceColumn, kDeviceColumnWidth);
  // OpenFolder ignores relation rows, so a double click only does something on a folder row.
  connect(list_, &QTreeWidget::itemDoubleClicked, this, [this](QTreeWidgetItem* item) { OpenFolder(item); });

  // Follows the selection; the rebuilds and refreshes update it too, as
  // rows change under a selected row.
  connect(list_, &QTreeWidget::itemSelectionChanged, this, &SyncFoldersPage::UpdateStatusLine);
  statusLine_ = new QLabel(this);
  statusLine_->setObjectName(QStringLiteral("statusLine"));
  // The whole text, however long: this is where a status the column cuts
  // is read, and copied from.
  statusLine_->setWordWrap(true);
  statusLine_->setTextInteractionFlags(Qt::TextSelectableByMouse);

  add_ = new QPushButton(Translated(text::kAdd), this);
  delete_ = new QPushButton(Translated(text::kDelete), this);
  pause_ = new QPushButton(Translated(text::kPauseLink), this);
  // Stays disabled until UpdatePauseButton sees a relation row selected.
  pause_->setEnabled(false);
  connect(add_, &QPushButton::clicked, this, &SyncFoldersPage::Add);
  connect(delete_, &QPushButton::clicked, this, &SyncFoldersPage::DeleteSelection);
  connect(pause_, &QPushButton::clicked, this, &SyncFoldersPage::TogglePauseSelection);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch();
  buttons->addWidget(pause_);
  buttons->addWidget(add_);
  buttons->addWidget(delete_);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(list_);
  layout->addWidget(statusLine_);
  layout->addLayout(buttons);

  // The first rows come from this direct call; after that, only the observers trigger reloads. The
  // cursor they pass is ignored.
  Reload();
  // Either table changing means a reload; the page reads both itself.
  const auto reload = [this](std::unique_ptr<store::CSQLiteCursor>) { Reload(); };
  treeObserver_ = std::make_unique<UiObserver>(context_.loop, this, nullptr, reload);
  relationObserver_ = std::make_unique<UiObserver>(context_.loop, this, nullptr, reload);
  index::ObserveTrees(treeObserver_.get());
  peer::ObserveRelations(relationObserver_.get());
}

// The observers are still alive here, because members are destroyed only after this body runs, so
// they are unregistered before any of them goes away.
SyncFoldersPage::~SyncFoldersPage() {
  index::StopObservingTrees(treeObserver_.get());
  peer::StopObservingRelations(relationObserver_.get());
}

// Builds the new rows in local vectors and swaps them in only once all of them are read. Trees
// with id 0 or an empty root are skipped, and so are relations with an empty peer root. If
// FindRelations returns nothing, the tree is still listed, with no children.
void SyncFoldersPage::Reload() {
  std::vector<TreeRow> trees;
  std::vector<int32_t> treeIds;
  std::vector<int32_t> relationIds;
  for (const index::LocalTree& tree : index::LocalTree::All()) {
    if (tree.Id() == 0 || tree.Root().empty()) continue;
    TreeRow& row = trees.emplace_back(TreeRow{tree.Id(), tree.TreeUuid(), tree.Root(), {}});
    treeIds.push_back(tree.Id());
    const auto relations = peer::FindRelations({.treeUuid = tree.TreeUuid()});
    if (!relations) continue;
    for (const peer::Relation& relation : *relations) {
      if (relation.peerTreeRoot.empty()) continue;
      // Defaults for a device that cannot be loaded: the translated unknown-device name and type
      // -1, which DeviceKindIcon turns into an icon.
      RelationRow shown{relation.id, relation.peerTreeRoot, core::Tr(text::kUnknownDevice), -1, relation.paused,
                        relation.peerDeviceUuid};
      device::CDevice device;
      if (device.LoadByUuid(relation.peerDeviceUuid)) {
        shown.peerName = device.name;
        shown.peerType = device.type;
      }
      row.relations.push_back(std::move(shown));
      relationIds.push_back(relation.id);
    }
  }
  // The whole list is replaced. activity_ is told only the ids still listed, so progress stays
  // tracked just for those.
  trees_ = std::move(trees);
  activity_.Track(treeIds, relationIds);
  Rebuild();
}

void SyncFoldersPage::Rebuild() {
  // The selection stays on its row when that row is still listed.
  int32_t selectedId = 0;
  bool selectedTree = false;
  // The current item can exist while nothing is selected. Only a selected item is remembered, so
  // an unselected one is not revived after the rebuild.
  if (QTreeWidgetItem* item = list_->currentItem(); item && item->isSelected()) {
    selectedId = item->data(kPathColumn, kIdRole).toInt();
    // Records which kind of id it is, so a tree and a relation that share a numeric id are not
    // confused when the selection is restored.
    selectedTree = item->parent() == nullptr;
  }
  // Painting stays off while every item is cleared and recreated, and comes back on once the list
  // is complete.
  list_->setUpdatesEnabled(false);
  // Deletes all items, so any QTreeWidgetItem pointer taken before this line is invalid
  // afterwards.
  list_->clear();
  for (const TreeRow& tree : trees_) {
    auto* treeItem = new QTreeWidgetItem(list_);
    treeItem->setText(kPathColumn, Utf8(tree.root));
    treeItem->setIcon(kPathColumn, style()->standardIcon(QStyle::SP_DirIcon));
    treeItem->setData(kPathColumn, kIdRole, tree.id);
    WriteTreeStatus(*treeItem, tree);
    if (selectedTree && selectedId == tree.id) list_->setCurrentItem(treeItem);
    for (const RelationRow& relation : tree.relations) {
      auto* item = new QTreeWidgetItem(treeItem);
      item->setText(kPathColumn, Utf8(relation.peerTreeRoot));
      item->setData(kPathColumn, kIdRole, relation.id);
      item->setText(kDeviceColumn, Utf8(relation.peerName));
      item->setIcon(kDeviceColumn, Icon(DeviceKindIcon(relation.peerType)));
      WriteRelationStatus(*item, relation);
      if (!selectedTree && selectedId == relation.id) list_->setCurrentItem(item);
    }
    // Folders are always shown expanded, so every relation is visible.
    treeItem->setExpanded(true);
  }
  // Device names are short: the column grows to the longest rather than
  // cutting one.
  list_->resizeColumnToContents(kDeviceColumn);
  // For example, contents needing 60 pixels give max(95, 60) = 95, and contents needing 140 give
  // 140.
  list_->setColumnWidth(kDeviceColumn, std::max(kDeviceColumnWidth, list_->columnWidth(kDeviceColumn)));
  list_->setUpdatesEnabled(true);
  // Runs after the selection is restored, so the line describes the same row as before, or shows
  // the counts if that row is gone.
  UpdateStatusLine();
}

bool SyncFoldersPage::OnBroadcast(int code, const std::any& parameter) {
  return activity_.OnBroadcast(code, parameter);
}

// Adds and removes no rows; items whose id is no longer in trees_ keep their old text until the
// next Reload.
void SyncFoldersPage::Refresh() {
  for (int top = 0; top < list_->topLevelItemCount(); ++top) {
    QTreeWidgetItem* treeItem = list_->topLevelItem(top);
    if (const TreeRow* tree = FindTree(treeItem->data(kPathColumn, kIdRole).toInt())) {
      WriteTreeStatus(*treeItem, *tree);
    }
    for (int child = 0; child < treeItem->childCount(); ++child) {
      QTreeWidgetItem* item = treeItem->child(child);
      if (const RelationRow* row = FindRelation(item->data(kPathColumn, kIdRole).toInt())) {
        WriteRelationStatus(*item, *row);
      }
    }
  }
  UpdateStatusLine();
}

// A row's whole status is its tooltip, and the status line shows the
// selected row's: one text for both.
void SyncFoldersPage::WriteTreeStatus(QTreeWidgetItem& item, const TreeRow& tree) {
  // An empty indexing text leaves the status cell empty and makes the tooltip just the root path.
  const std::string indexing = IndexingText(activity_.Indexing(tree.id));
  item.setText(kStatusColumn, Utf8(indexing));
  const QString full =
      indexing.empty() ? Utf8(tree.root) : Utf8(Printf(core::Tr(text::kPathAndIndexing), tree.root.c_str(),
                                                       indexing.c_str()));
  // Every column gets the same tooltip, so hovering any cell shows the full text, and
  // UpdateStatusLine reads it back from the status column.
  for (int column = 0; column < list_->columnCount(); ++column) item.setToolTip(column, full);
}

void SyncFoldersPage::UpdateStatusLine() {
  // pause_ is created after the selection signal is connected, so a call that comes before the
  // button exists skips it.
  if (pause_ != nullptr) UpdatePauseButton();
  if (QTreeWidgetItem* item = list_->currentItem(); item && item->isSelected()) {
    statusLine_->setText(item->toolTip(kStatusColumn));
    return;
  }
  // With no row selected, the line shows counts instead. For example, 2 trees with 1 and 2
  // relations give 2 folders and 3 links; TrN picks the singular or plural form from each count.
  size_t links = 0;
  for (const TreeRow& tree : trees_) links += tree.relations.size();
  const std::string folders =
      Printf(core::TrN(text::kSyncFolderCount.one, text::kSyncFolderCount.many, trees_.size()),
             static_cast<int>(trees_.size()));
  const std::string linked =
      Printf(core::TrN(text::kLinkCount.one, text::kLinkCount.many, links), static_cast<int>(links));
  statusLine_->setText(Utf8(Printf(core::Tr(text::kCountsJoined), folders.c_str(), linked.c_str())));
}

void SyncFoldersPage::WriteRelationStatus(QTreeWidgetItem& item, const RelationRow& row) {
  // Relations that activity_ does not track keep whatever text their item already has.
  RelationActivity* activity = activity_.Relation(row.id);
  if (activity == nullptr) return;
  // The speed is what arrived between two rewrites: a row whose work did
  // not change keeps its text and goes on counting.
  const bool changed =
      !activity->shown || activity->files != activity->shownFiles || activity->bytesLeft != activity->shownBytes;
  if (changed) {
    // No pending work gives an empty text, which passes the choice on to the paused, failed and
    // idle cases below.
    activity->shownText = PendingText(activity->files, activity->bytesLeft, activity->bytesSinceRefresh).value_or("");
    activity->shown = true;
    activity->shownFiles = activity->files;
    activity->shownBytes = activity->bytesLeft;
    activity->bytesSinceRefresh = 0;
  }
  const auto show = [this, &item](const QString& text, const QString& full, int icon) {
    item.setText(kStatusColumn, text);
    item.setIcon(kStatusColumn, Icon(icon));
    for (int column = 0; column < list_->columnCount(); ++column) item.setToolTip(column, full);
  };
  // Cases are tried in order: pending work, then paused, then the last pass's failure, then idle.
  if (!activity->shownText.empty()) {
    show(Utf8(activity->shownText), Utf8(activity->shownText), kIconStatusBusy);
    return;
  }
  // Paused (the Sync observer reloads the rows when that changes): no pass
  // runs, so what its last one left is no news.
  if (row.paused) {
    show(Translated(text::kLinkPaused), Translated(text::kLinkPausedInFull), kIconStatusIdle);
    return;
  }
  // Idle: why the last pass failed, when it did; the tooltip and the
  // status line add the first failed item, which the column has no room for.
  const std::map<int32_t, core::RelationStatus> board = core::CStatusBoard::Instance().Relations();
  const auto status = board.find(row.id);
  const std::optional<std::string> failure =
      status == board.end() ? std::nullopt : LastPassFailure(status->second, row.peerName);
  if (failure) {
    // If there is no longer form of the failure, the column's short text is also used as the
    // tooltip.
    show(Utf8(*failure), Utf8(LastPassFailureInFull(status->second, row.peerName).value_or(*failure)),
         kIconStatusWarning);
    return;
  }
  // Idle with no failure: the column and the tooltip show the same fixed text.
  show(QString::fromUtf8(Text(208)), QString::fromUtf8(Text(208)), kIconStatusIdle);
}

// Returns nullptr when the id is no longer in trees_, for example after a Reload dropped that
// tree.
const SyncFoldersPage::TreeRow* SyncFoldersPage::FindTree(int32_t id) const {
  for (const TreeRow& tree : trees_) {
    if (tree.id == id) return &tree;
  }
  return nullptr;
}

const SyncFoldersPage::RelationRow* SyncFoldersPage::FindRelation(int32_t id) const {
  for (const TreeRow& tree : trees_) {
    for (const RelationRow& relation : tree.relations) {
      if (relation.id == id) return &relation;
    }
  }
  return nullptr;
}

void SyncFoldersPage::DeleteSelection() {
  QTreeWidgetItem* item = list_->currentItem();
  if (item == nullptr || !item->isSelected()) {
    tell_(QString::fromUtf8(Text(110)));
    return;
  }
  // The parent check below decides whether this is a relation id or a tree id.
  const int32_t id = item->data(kPathColumn, kIdRole).toInt();
  // Only a failure is reported; a success shows up when the observers reload the rows.
  const auto failed = [this](bool done) {
    if (!done) tell_(QString::fromUtf8(Text(109)));
  };
  if (item->parent() != nullptr) {
    if (!confirm_(QString::fromUtf8(Text(214)))) return;
    // The rows follow through the observers.
    actions_.RemoveRelation(id, failed);
    return;
  }
  // The tree can be missing if trees_ changed after the row was drawn; in that case nothing is
  // asked and nothing happens.
  const TreeRow* tree = FindTree(id);
  if (tree == nullptr) return;
  if (!confirm_(Utf8(Printf(core::Tr(Str(213)), tree->root.c_str())))) return;
  // Removal is by the tree's uuid, not by its row id.
  actions_.RemoveFolder(tree->treeUuid, failed);
}

void SyncFoldersPage::TogglePauseSelection() {
  QTreeWidgetItem* item = list_->currentItem();
  // Acts only on a selected relation row; folder rows and an empty selection do nothing.
  if (item == nullptr || !item->isSelected() || item->parent() == nullptr) return;
  const RelationRow* relation = FindRelation(item->data(kPathColumn, kIdRole).toInt());
  // The parent row gives the tree whose root names the link, together with the peer device's uuid.
  const TreeRow* tree = FindTree(item->parent()->data(kPathColumn, kIdRole).toInt());
  if (relation == nullptr || tree == nullptr) return;
  // The rows, and this button, follow through the Sync observer.
  actions_.SetLinkPaused(tree->root, relation->peerDeviceUuid, !relation->paused, [this](bool done) {
    if (!done) tell_(Translated(text::kPauseFailed));
  });
}

void SyncFoldersPage::UpdatePauseButton() {
  const QTreeWidgetItem* item = list_->currentItem();
  const RelationRow* relation = nullptr;
  if (item != nullptr && item->isSelected() && item->parent() != nullptr) {
    relation = FindRelation(item->data(kPathColumn, kIdRole).toInt());
  }
  pause_->setEnabled(relation != nullptr);
  // The label reads Resume only for a selected paused relation; otherwise it reads Pause.
  pause_->setText(Translated(relation != nullptr && relation->paused ? text::kResumeLink : text::kPauseLink));
}

void SyncFoldersPage::Add() {
  // A cancelled wizard returns nothing, and then no pass is requested.
  if (const std::optional<LinkWizardResult> result = RunLinkWizard(context_, this)) RequestPassAfterLink(*result);
}

int32_t SyncFoldersPage::RequestPassAfterLink(const LinkWizardResult& result) {
  // Returns 0 without requesting anything when the wizard linked nothing, and also when the sync
  // folder has no relation yet.
  if (!result.linkedSyncUuid) return 0;
  const int32_t id = peer::FirstRelationOfSync(*result.linkedSyncUuid);
  if (id != 0) RequestSyncPasses(context_.zmq, {id});
  return id;
}

void SyncFoldersPage::OpenFolder(QTreeWidgetItem* item) {
  // Only folder rows open; relation rows and a null item return at once.
  if (item == nullptr || item->parent() != nullptr) return;
  if (const TreeRow* tree = FindTree(item->data(kPathColumn, kIdRole).toInt())) OpenFolderInFileManager(tree->root);
}

}  // namespace morvex::desktop
