// morvex_screenshots OUTDIR: renders every window, page and dialog of the
// desktop into OUTDIR as PNG files, over a scratch profile with a few
// devices, for a person to look at (tools/screenshots/run.sh runs it under
// Xvfb in each language). Nothing here talks to a service or a network.
#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QGridLayout>
#include <QLabel>
#include <QMessageBox>
#include <QRadioButton>
#include <QTemporaryDir>
#include <QTabWidget>
#include <QWizard>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "config/KelmConfig.h"
#include "core/BroadcastService.h"
#include "core/StatusBoard.h"
#include "core/Text.h"
#include "desktop/Desktop.h"
#include "desktop/DesktopContext.h"
#include "desktop/FeedbackDialogs.h"
#include "desktop/Icons.h"
#include "desktop/LinkRequests.h"
#include "desktop/LinkWizard.h"
#include "desktop/MainWindow.h"
#include "desktop/SetupWizard.h"
#include "desktop/Strings.h"
#include "desktop/SyncFoldersPage.h"
#include "desktop/TrustDialogs.h"
#include "device/KeyManager.h"
#include "index/Tree.h"
#include "peer/Relations.h"
#include "protocol/ZmqSocket.h"
#include "service/DeviceIdentity.h"
#include "store/ContentProvider.h"
#include "store/ContentResolver.h"
#include "store/ContentValues.h"
#include "store/Uri.h"

namespace {

using namespace morvex;

// Trust requests that go nowhere: the dialogs are only looked at.
class NoTrustActions final : public desktop::ITrustActions {
 public:
  void Offer(const std::string&, int) override {}
  void Accept(const std::string&) override {}
  void Refuse(const std::string&) override {}
  void EndTrust(const std::string&) override {}
};

void AddDevice(const char* uuid, const char* name, int type, bool trusted, bool online) {
  store::CContentValues row;
  row.PutString("uuid", uuid).PutString("name", name).PutInt("type", type).PutInt("trust", trusted ? 1 : 0);
  row.PutInt("online", online ? 1 : 0).PutString("route_uri", std::string("tcp://192.168.1.") +
                                                                  std::to_string(10 + type) + ":9527");
  row.PutString("pub_uri", "tcp://192.168.1.10:9526");
  store::CContentResolver::Instance().Insert(store::uris::Device(), row, store::kConflictNone);
}

// A sync folder on this device: a real folder under `home`, for the index
// takes only existing ones; its tree id, 0 when it could not be made.
int32_t AddTree(const QString& home, const char* name, const char* syncUuid, const char* treeUuid) {
  const QString root = home + "/" + name;
  QDir().mkpath(root);
  if (index::CreateTree(syncUuid, root.toStdString(), treeUuid, "00000000-0000-4000-8000-000000000001") != 0) {
    std::fprintf(stderr, "could not add the sync folder %s\n", qPrintable(root));
    return 0;
  }
  return index::LocalTree::ByRoot(root.toStdString()).Id();
}

// Two sync folders: the first linked to two devices, one of them busy and
// one whose last pass failed; the second linked to one, idle.
struct FolderRows {
  int32_t busyTree = 0;
  int32_t busyRelation = 0;
  int32_t failedRelation = 0;
};

FolderRows AddFolders(const QString& home) {
  FolderRows rows;
  rows.busyTree = AddTree(home, "Documents", "s-documents", "t-documents");
  const int32_t photos = AddTree(home, "Photos", "s-photos", "t-photos");
  const char* own = "00000000-0000-4000-8000-000000000001";
  peer::InsertRelation({.treeId = rows.busyTree, .peerDeviceUuid = "00000000-0000-4000-8000-000000000002",
                        .peerTreeUuid = "p-documents-1", .peerTreeRoot = "/home/anna/Documents", .creator = own});
  peer::InsertRelation({.treeId = rows.busyTree, .peerDeviceUuid = "00000000-0000-4000-8000-000000000004",
                        .peerTreeUuid = "p-documents-2", .peerTreeRoot = "/storage/emulated/0/Documents",
                        .creator = own});
  peer::InsertRelation({.treeId = photos, .peerDeviceUuid = "00000000-0000-4000-8000-000000000003",
                        .peerTreeUuid = "p-photos", .peerTreeRoot = "/home/anna/Pictures/Photos", .creator = own});
  rows.busyRelation = peer::RelationIdBetween("t-documents", "p-documents-1");
  rows.failedRelation = peer::RelationIdBetween("t-documents", "p-documents-2");

  core::PassReport report;
  report.problem = core::PassProblem::kItemsFailed;
  const std::string full = std::strerror(ENOSPC);
  report.AddItem("/storage/emulated/0/Documents/Reports/2026-q3.ods", full);
  report.AddItem("/storage/emulated/0/Documents/Reports/2026-q4.ods", full);
  report.AddItem("/storage/emulated/0/Documents/scan.pdf", full);
  core::CStatusBoard::Instance().SetPassReport(rows.failedRelation, report);
  core::CStatusBoard::Instance().PassEnded(rows.failedRelation, false, 1000);
  return rows;
}

// The busy relation's progress as the workers' broadcasts tell it, and the
// failed relation selected so that the status line below the list shows it.
void ShowFolderWork(desktop::SyncFoldersPage& page, const FolderRows& rows) {
  page.OnBroadcast(core::BM_FILES_TOTAL, core::FileEvent{rows.busyTree, rows.busyRelation, 14});
  page.OnBroadcast(core::BM_BYTES_TOTAL, core::ByteEvent{rows.busyTree, rows.busyRelation, 734'003'200});
  page.OnBroadcast(core::BM_BYTES_DONE, core::ByteEvent{rows.busyTree, rows.busyRelation, 6'815'744});
  page.Refresh();
  QTreeWidget* list = page.List();
  for (int top = 0; top < list->topLevelItemCount(); ++top) {
    for (int child = 0; child < list->topLevelItem(top)->childCount(); ++child) {
      QTreeWidgetItem* item = list->topLevelItem(top)->child(child);
      if (item->data(0, Qt::UserRole).toInt() == rows.failedRelation) list->setCurrentItem(item);
    }
  }
}

class Shooter {
 public:
  explicit Shooter(QString dir) : dir_(std::move(dir)) {}
  void Shoot(QWidget& widget, const QString& name) {
    widget.show();
    widget.raise();
    // Layouts and fonts settle over a few turns of the event loop.
    for (int i = 0; i < 5; ++i) QApplication::processEvents();
    const QString path = dir_ + "/" + name + ".png";
    if (!widget.grab().save(path)) {
      std::fprintf(stderr, "could not write %s\n", qPrintable(path));
      failed_ = true;
    }
    ++count_;
  }
  int Finish() const {
    std::fprintf(stderr, "%d pictures in %s\n", count_, qPrintable(dir_));
    return failed_ ? 1 : 0;
  }

 private:
  QString dir_;
  int count_ = 0;
  bool failed_ = false;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s OUTDIR\n", argv[0]);
    return 2;
  }
  core::InitTexts(argv[0]);
  QApplication application(argc, argv);
  core::RestoreTextLocale();
  desktop::LoadQtTexts();
  const QString out = QString::fromLocal8Bit(argv[1]);
  QDir().mkpath(out);
  Shooter shooter(out);

  // A scratch profile: this device and four others of every kind and state.
  QTemporaryDir metadir;
  if (!metadir.isValid() || !store::InitContentFramework(metadir.path().toStdString())) {
    std::fprintf(stderr, "no scratch profile\n");
    return 1;
  }
  {
    config::CKelmConfigManager working;
    working.SetDeviceUuid("00000000-0000-4000-8000-000000000001");
    working.SetDeviceName("workstation");
    working.SetToken("correct horse battery staple");
    service::CreateIdentity(working);
  }
  AddDevice("00000000-0000-4000-8000-000000000002", "living-room", 1, true, true);
  AddDevice("00000000-0000-4000-8000-000000000003", "laptop", 2, false, true);
  AddDevice("00000000-0000-4000-8000-000000000004", "phone", 3, true, false);
  AddDevice("00000000-0000-4000-8000-000000000005", "old-pc", 0, false, false);
  // The sync folders' own scratch place, with a short name: the page's
  // path column shows the folders as a user's would look.
  QTemporaryDir home(QDir::tempPath() + "/anna-XXXXXX");
  const FolderRows folders = AddFolders(home.path());

  config::CKelmConfigManager config;
  config.Load();
  device::CKeyManager keys(config.Snapshot()->privateKey);
  platform::MessageLoop loop;
  protocol::ZmqContext zmq;
  const desktop::DesktopContext context{loop, config, keys, zmq, [] { return false; },
                                        metadir.path().toStdString() + "/Morvex"};
  {
    desktop::MainWindow window(context);
    window.resize(720, 480);
    if (auto* page = window.findChild<desktop::SyncFoldersPage*>()) ShowFolderWork(*page, folders);
    auto* tabs = window.findChild<QTabWidget*>();
    for (int i = 0; tabs && i < tabs->count(); ++i) {
      tabs->setCurrentIndex(i);
      shooter.Shoot(window, QString("main-%1").arg(i + 1));
    }

    NoTrustActions actions;
    const desktop::TrustPeer peer{2, "00000000-0000-4000-8000-000000000002", "living-room", 1};
    desktop::TrustWaitingDialog waiting(&window, loop, actions, peer);
    waiting.Tick();
    shooter.Shoot(waiting, "trust-waiting");
    waiting.hide();
    desktop::TrustConfirmDialog confirm(&window, loop, actions, peer, 30);
    shooter.Shoot(confirm, "trust-confirm");
    confirm.hide();

    desktop::FeedbackDialog feedback(&window, {});
    shooter.Shoot(feedback, "feedback");
    feedback.hide();
    desktop::FeedbackReminder reminder(&window, {}, {});
    shooter.Shoot(reminder, "feedback-reminder");
    reminder.hide();
    desktop::AboutDialog about(&window, "0.1.0.0", "https://morvex.example.org", "mailto:support@morvex.example.org");
    shooter.Shoot(about, "about");
    about.hide();

    // The link wizard: its first page, then the new sync folder's.
    desktop::PeerLinkRequests requests(context);
    desktop::LinkWizard link(context, requests, &window);
    shooter.Shoot(link, "link-wizard-1");
    link.next();
    shooter.Shoot(link, "link-wizard-2");
    link.hide();

    QMessageBox question(QMessageBox::Question, QString::fromUtf8(desktop::Text(107)),
                         QString::fromStdString(desktop::Printf(core::Tr(desktop::Str(162)), "living-room")),
                         QMessageBox::Yes | QMessageBox::No, &window);
    shooter.Shoot(question, "end-trust-question");
    question.hide();
  }

  // Every picture the windows use, with its number.
  {
    QWidget sheet;
    auto* grid = new QGridLayout(&sheet);
    const int numbers[] = {130, 131, 132, 133, 134, 151, 147, 160, 162, 185, 187, 189, 137, 138, 139, 140, 141,
                           142, 143, 144, 145, 146, 168, 169, 170, 171, 172, 173, 174, 175, 176, 177};
    int cell = 0;
    for (int number : numbers) {
      auto* picture = new QLabel(&sheet);
      picture->setPixmap(desktop::Icon(number).pixmap(48, 48));
      grid->addWidget(picture, (cell / 8) * 2, cell % 8, Qt::AlignCenter);
      grid->addWidget(new QLabel(QString::number(number), &sheet), (cell / 8) * 2 + 1, cell % 8, Qt::AlignCenter);
      ++cell;
    }
    shooter.Shoot(sheet, "pictures");
  }

  // The setup wizard, page by page, the custom way so that every page shows.
  desktop::SetupAnswers defaults = desktop::WizardDefaults(std::string("workstation"));
  defaults.password = "correct horse battery staple";
  desktop::SetupWizard wizard(defaults);
  wizard.show();
  for (QRadioButton* radio : wizard.findChildren<QRadioButton*>()) {
    if (radio->objectName() == "custom") radio->setChecked(true);
  }
  for (int page = 1; page <= 4; ++page) {
    shooter.Shoot(wizard, QString("wizard-%1").arg(page));
    wizard.next();
  }
  wizard.hide();
  store::ShutdownContentFramework();
  return shooter.Finish();
}
