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
#include "app/gui/form1.h"
#include "app/gui/window_dialogs.h"
#include "filelist/add_folder.h"
#include "filelist/adding_files.h"
#include "filelist/drop.h"
#include "filelist/list_view.h"
#include "filelist/sample_files.h"

namespace talvorin::gui {
namespace {

// Looked up in the program folder when an entry is clicked; if the file can't be read, the pointer
// stays as it was.
constexpr char kDragCursorFile[] = "drag.ico";

// The list's rows as the reorder sees them.
class TreeRows : public ReorderRows {
 public:
  // Adapts the tree to the 1-based rows the reorder works with; the view must outlive this object,
  // which only keeps a reference.
  explicit TreeRows(QTreeWidget& view) : view_(view) {}
  int RowCount() const override { return view_.topLevelItemCount(); }
  std::string RowText(int row) const override { return Item(row)->text(0).toStdString(); }
  void SetRowText(int row, const std::string& text) override {
    Item(row)->setText(0, QString::fromStdString(text));
  }
  void SelectRow(int row) override { view_.setCurrentItem(Item(row)); }
  void ScrollRowIntoView(int row) override { view_.scrollToItem(Item(row)); }

 private:
  // Row 1 is top-level index 0, so row 3 maps to topLevelItem(2).
  QTreeWidgetItem* Item(int row) const { return view_.topLevelItem(row - 1); }
  QTreeWidget& view_;
};

// The window's dialogs as the core's file-open dialog and folder opener.
// `modal_opening` runs before the file dialog opens.
class WindowFileDialogs : public FileOpenDialog, public FolderOpener {
 public:
  WindowFileDialogs(WindowDialogs& dialogs, QWidget* owner, std::function<void()> modal_opening)
      : dialogs_(dialogs), owner_(owner), modal_opening_(std::move(modal_opening)) {}
  // modal_opening_ runs before the dialog opens, so the window can change its pointer while it
  // still gets events.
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
  // Returning true swallows the event before the list sees it; false lets the list handle it as
  // usual.
  bool eventFilter(QObject* watched, QEvent* event) override { return handler_(watched, event); }

 private:
  std::function<bool(QObject*, QEvent*)> handler_;
};

// Key codes of the keys the list tells apart.
int KeyCodeOf(int qt_key) {
  // Only Delete and Backspace map to a code; any other key gives 0, which ListView1_KeyDown
  // ignores.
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
  // A null payload or one without URLs gives no paths, and the drag is then refused.
  if (data == nullptr || !data->hasUrls()) return paths;
  for (const QUrl& url : data->urls()) {
    // URLs that are not local files are skipped, so a drag that carries only remote links counts
    // as empty.
    if (url.isLocalFile()) paths.push_back(url.toLocalFile().toStdString());
  }
  return paths;
}

}  // namespace

void Form1::ConnectFileList() {
  // Qt's own drag is turned off, so an entry can't be dragged out as data; a reorder is driven
  // only by the mouse handlers below. The list still accepts files from outside.
  c_.ListView1->setSelectionMode(QAbstractItemView::SingleSelection);
  c_.ListView1->setDragEnabled(false);
  c_.ListView1->setDragDropMode(QAbstractItemView::NoDragDrop);
  c_.ListView1->setAcceptDrops(true);
  c_.ListView1->viewport()->setAcceptDrops(true);
  // Tracking lets move events reach the filter while no button is held.
  c_.ListView1->viewport()->setMouseTracking(true);
  // The unique_ptr keeps the filter alive for as long as both widgets have it installed.
  file_list_events_ = std::make_unique<FileListEvents>(
      [this](QObject* watched, QEvent* event) { return FileListEvent(watched, event); });
  c_.ListView1->installEventFilter(file_list_events_.get());
  // Keys go to the tree widget, while mouse and drag events go to its viewport, so the filter is
  // installed on both.
  c_.ListView1->viewport()->installEventFilter(file_list_events_.get());
  connect(c_.ListView1, &QTreeWidget::itemPressed, this, [this] { ListView1_ItemClick(); });
  // The carried entry follows the rows that leave or join the list.
  QAbstractItemModel* model = c_.ListView1->model();
  connect(model, &QAbstractItemModel::rowsRemoved, this,
          [this](const QModelIndex& parent, int first, int last) {
            // Qt rows are 0-based and the reorder's are 1-based. Removing Qt rows 2 to 3 reports
            // rows 3 to 4. Rows under a child parent are not passed on.
            if (!parent.isValid()) reorder_.RowsRemoved(first + 1, last + 1);
          });
  connect(model, &QAbstractItemModel::rowsInserted, this,
          [this](const QModelIndex& parent, int first, int last) {
            if (!parent.isValid()) reorder_.RowsInserted(first + 1, last + 1);
          });
  connect(model, &QAbstractItemModel::modelReset, this, [this] { reorder_.Cleared(); });
}

// Dispatches the list's key, mouse and drag events to the form's handlers. The return value tells
// Qt whether the event is used up.
bool Form1::FileListEvent(QObject* watched, QEvent* event) {
  QWidget* viewport = c_.ListView1->viewport();
  if (watched == c_.ListView1 && event->type() == QEvent::KeyPress) {
    const int key_code = KeyCodeOf(static_cast<QKeyEvent*>(event)->key());
    ListView1_KeyDown(key_code);
    // Delete is swallowed so the tree does not act on it as well; other keys go on to the tree.
    return key_code == kKeyDelete;
  }
  if (watched != viewport) return false;
  switch (event->type()) {
    case QEvent::MouseButtonPress:
      // The press passes on, so the tree still selects the item and then emits itemPressed. The
      // filter runs first, so reorder_.Press() happens before ClickOnEntry.
      ListView1_MouseDown();
      return false;
    case QEvent::MouseButtonDblClick:
      // Swallowed so the tree does not also act on the double click after the entry has been
      // removed.
      ListView1_DblClick();
      return true;
    case QEvent::MouseMove: {
      auto* move = static_cast<QMouseEvent*>(event);
      // The global y is rounded to whole pixels for the reorder's scrolling.
      ListView1_MouseMove(move->position().toPoint(), qRound(move->globalPosition().y()));
      // While an entry is carried the list must not select or scroll by itself.
      return reorder_.ReorderArmed();
    }
    case QEvent::MouseButtonRelease:
      ListView1_MouseUp();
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
      // Both branches return true, so the tree's own drag handling never runs.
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
      // Only local paths reach DropFiles, in the order they were delivered.
      DropFiles(ui_, paths);
      return true;
    }
    default:
      return false;
  }
}

// --- Removing and clearing --------------------------------------------------

void Form1::ListView1_DblClick() {
  // indexOfTopLevelItem gives -1 when there is no current item, so the row passed is 0 in that
  // case.
  RemoveSelectedEntry(ui_, c_.ListView1->indexOfTopLevelItem(c_.ListView1->currentItem()) + 1);
}

void Form1::ListView1_KeyDown(int key_code) {
  if (key_code != kKeyDelete) return;
  RemoveSelectedEntry(ui_, c_.ListView1->indexOfTopLevelItem(c_.ListView1->currentItem()) + 1);
}

void Form1::PushButton2_Click() { ClearList(ui_); }

// --- Reordering by dragging ---------------------------------------------------

void Form1::ListView1_MouseDown() { reorder_.Press(); }

// The pointer is set on the viewport because the viewport, not the tree, shows the pointer over
// the rows.
void Form1::ListView1_ItemClick() {
  // Without a readable cursor file the list keeps its normal pointer.
  if (auto cursor = LoadCursorFile(program_folder_ + "/" + kDragCursorFile)) {
    c_.ListView1->viewport()->setCursor(*cursor);
  }
  c_.ListView1->setDragEnabled(false);
  // The row is 1-based, and 0 when no item is current.
  reorder_.ClickOnEntry(c_.ListView1->indexOfTopLevelItem(c_.ListView1->currentItem()) + 1);
}

void Form1::ListView1_MouseMove(const QPoint& position, int screen_y) {
  // Built for each move; it only wraps the tree, so it costs little.
  TreeRows rows(*c_.ListView1);
  // itemAt gives null over empty space, so hover is 0 there.
  const int hover = c_.ListView1->indexOfTopLevelItem(c_.ListView1->itemAt(position)) + 1;
  reorder_.Move(ui_, rows, hover, screen_y);
}

void Form1::ListView1_MouseUp() {
  // The arrow is restored whether or not a reorder was armed.
  reorder_.Release();
  c_.ListView1->viewport()->setCursor(Qt::ArrowCursor);
}

// --- Adding files -----------------------------------------------------------

void Form1::PushButton3_Click() {
  // The adapter lives only for the call to AddFiles.
  WindowFileDialogs dialogs(dialogs_, this, [this] { ModalOpening(); });
  AddFiles(ui_, dialogs);
}

void Form1::PushButton4_Click() {
  session_.AddAllFilesInFolder(ui_, settings_, folders_browser_, folders_);
}

// --- Sample files -------------------------------------------------------------

void Form1::RecordSampleFiles() { talvorin::RecordSampleFiles(ui_, settings_, program_folder_); }

void Form1::PushButton5_Click() {
  WindowFileDialogs dialogs(dialogs_, this, [this] { ModalOpening(); });
  LoadSampleFiles(ui_, settings_, program_folder_, dialogs);
}

}  // namespace talvorin::gui
