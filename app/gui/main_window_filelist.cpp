// The main window's file list: removing, clearing and reordering entries,
// the add-files, add-folder and sample buttons, and files dropped on the list.
#include <string>
#include <vector>

#include <QDragEnterEvent>
#include <QDragMoveEvent>
#include <QDropEvent>
#include <QKeyEvent>
#include <QMimeData>
#include <QMouseEvent>
#include <QTreeWidget>
#include <QUrl>

#include "app/gui/cursor_file.h"
#include "app/gui/main_window.h"
#include "app/gui/window_dialogs.h"
#include "core/file_dialog.h"

namespace talvorin::gui {
namespace {

constexpr char kDragCursorFile[] = "drag.ico";

// The window's dialogs as the core's file-open dialog and folder opener.
// `modal_opening` runs before the file dialog opens.
class WindowFileDialogs : public FileOpenDialog, public FolderOpener {
 public:
  WindowFileDialogs(WindowDialogs& dialogs, QWidget* owner, std::function<void()> modal_opening)
      : dialogs_(dialogs), owner_(owner), modal_opening_(std::move(modal_opening)) {}
  std::vector<std::string> ShowOpen(const FileOpenRequest& request) override {
    modal_opening_();
    return dialogs_.ShowOpen(owner_, request);
  }
  void OpenFolder(const std::string& folder) override { dialogs_.OpenFolder(owner_, folder); }

 private:
  WindowDialogs& dialogs_;
  QWidget* owner_;
  std::function<void()> modal_opening_;
};

// Hands the list's events to the window.
class FileListEvents : public QObject {
 public:
  explicit FileListEvents(std::function<bool(QObject*, QEvent*)> handler)
      : handler_(std::move(handler)) {}
  bool eventFilter(QObject* watched, QEvent* event) override { return handler_(watched, event); }

 private:
  std::function<bool(QObject*, QEvent*)> handler_;
};

// Key codes of the keys the list tells apart.
int KeyCodeOf(int qt_key) {
  switch (qt_key) {
    case Qt::Key_Delete:
      return kKeyDelete;
    case Qt::Key_Backspace:
      return 8;
    default:
      return 0;
  }
}

// The local file paths a drag carries, in the order delivered.
std::vector<std::string> DroppedPaths(const QMimeData* data) {
  std::vector<std::string> paths;
  if (data == nullptr || !data->hasUrls()) return paths;
  for (const QUrl& url : data->urls()) {
    if (url.isLocalFile()) paths.push_back(url.toLocalFile().toStdString());
  }
  return paths;
}

}  // namespace

void MainWindow::ConnectFileList() {
  c_.file_list->setSelectionMode(QAbstractItemView::SingleSelection);
  c_.file_list->setDragEnabled(false);
  c_.file_list->setDragDropMode(QAbstractItemView::NoDragDrop);
  c_.file_list->setAcceptDrops(true);
  c_.file_list->viewport()->setAcceptDrops(true);
  c_.file_list->viewport()->setMouseTracking(true);
  file_list_events_ = std::make_unique<FileListEvents>(
      [this](QObject* watched, QEvent* event) { return FileListEvent(watched, event); });
  c_.file_list->installEventFilter(file_list_events_.get());
  c_.file_list->viewport()->installEventFilter(file_list_events_.get());
  connect(c_.file_list, &QTreeWidget::itemPressed, this, [this] { OnFileListItemClicked(); });
}

bool MainWindow::FileListEvent(QObject* watched, QEvent* event) {
  QWidget* viewport = c_.file_list->viewport();
  if (watched == c_.file_list && event->type() == QEvent::KeyPress) {
    const int key_code = KeyCodeOf(static_cast<QKeyEvent*>(event)->key());
    OnFileListKeyDown(key_code);
    return key_code == kKeyDelete;
  }
  if (watched != viewport) return false;
  switch (event->type()) {
    case QEvent::MouseButtonPress:
      OnFileListMouseDown();
      return false;
    case QEvent::MouseButtonDblClick:
      OnFileListDoubleClicked();
      return true;
    case QEvent::MouseMove: {
      auto* move = static_cast<QMouseEvent*>(event);
      OnFileListMouseMove(move->position().toPoint(), qRound(move->globalPosition().y()));
      // While an entry is carried the list must not select or scroll by itself.
      return session_.ReorderArmed();
    }
    case QEvent::MouseButtonRelease:
      OnFileListMouseUp();
      return false;
    case QEvent::DragEnter:
    case QEvent::DragMove: {
      auto* drag = static_cast<QDragMoveEvent*>(event);
      if (DroppedPaths(drag->mimeData()).empty()) {
        drag->setDropAction(Qt::IgnoreAction);
        drag->ignore();
      } else {
        drag->acceptProposedAction();
      }
      return true;
    }
    case QEvent::Drop: {
      auto* drop = static_cast<QDropEvent*>(event);
      const std::vector<std::string> paths = DroppedPaths(drop->mimeData());
      if (paths.empty()) {
        drop->ignore();
        return true;
      }
      drop->acceptProposedAction();
      session_.DropFiles(ui_, paths, [this] { ui_.PumpEvents(); });
      return true;
    }
    default:
      return false;
  }
}

// --- Removing and clearing --------------------------------------------------

int MainWindow::SelectedRow() const {
  return c_.file_list->indexOfTopLevelItem(c_.file_list->currentItem()) + 1;
}

void MainWindow::OnFileListDoubleClicked() { session_.RemoveSelectedEntry(SelectedRow()); }

void MainWindow::OnFileListKeyDown(int key_code) {
  if (key_code != kKeyDelete) return;
  session_.RemoveSelectedEntry(SelectedRow());
}

void MainWindow::OnClearListClicked() { session_.ClearList(ui_); }

// --- Reordering by dragging ---------------------------------------------------

void MainWindow::OnFileListMouseDown() { session_.PressOnList(); }

void MainWindow::OnFileListItemClicked() {
  // Without a readable cursor file the list keeps its normal pointer.
  if (auto cursor = LoadCursorFile(program_folder_ + "/" + kDragCursorFile)) {
    c_.file_list->viewport()->setCursor(*cursor);
  }
  c_.file_list->setDragEnabled(false);
  session_.ClickOnEntry(SelectedRow());
}

void MainWindow::OnFileListMouseMove(const QPoint& position, int screen_y) {
  // Over the list the default pointer, unless the hourglass shows.
  if (!session_.Busy()) SetMousePointer(kPointerDefault);
  const int hover = c_.file_list->indexOfTopLevelItem(c_.file_list->itemAt(position)) + 1;
  session_.MoveOverList(*list_view_, hover, screen_y);
}

void MainWindow::OnFileListMouseUp() {
  session_.ReleaseOnList();
  c_.file_list->viewport()->setCursor(Qt::ArrowCursor);
}

// --- Adding files -----------------------------------------------------------

void MainWindow::OnAddFilesClicked() {
  WindowFileDialogs dialogs(dialogs_, this, [this] { ModalOpening(); });
  session_.AddFiles(ui_, dialogs);
}

void MainWindow::OpenFiles(const std::vector<std::string>& paths) {
  session_.OpenFiles(ui_, paths, [this] { ui_.PumpEvents(); });
}

void MainWindow::OnAddFolderClicked() {
  // The hourglass shows while the chosen tree is scanned, the window's
  // events handled at each of its folders.
  const FolderScanHooks hooks{
      .starting = [this] { SetMousePointer(kPointerHourglass); },
      .each_folder = [this] { ui_.PumpEvents(); },
      .finished = [this] { SetMousePointer(kPointerDefault); },
  };
  session_.AddAllFilesInFolder(ui_, prompts_, settings_, folders_browser_, folders_, hooks);
}

// --- Sample files -------------------------------------------------------------

void MainWindow::RecordSampleFiles() {
  session_.RecordSampleFiles(settings_, program_folder_);
}

void MainWindow::OnSampleFilesClicked() {
  WindowFileDialogs dialogs(dialogs_, this, [this] { ModalOpening(); });
  session_.LoadSampleFiles(ui_, prompts_, settings_, program_folder_, dialogs);
}

}  // namespace talvorin::gui
