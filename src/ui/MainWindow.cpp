#include "ui/MainWindow.h"

#include <QApplication>
#include <QCloseEvent>
#include <QCursor>
#include <QLabel>
#include <QMenuBar>
#include <QMouseEvent>
#include <QProgressBar>
#include <QStatusBar>
#include <QTimer>

#include "archive/Texts.h"
#include "operations/Browse.h"
#include "operations/Extract.h"
#include "operations/OpenItem.h"
#include "operations/Replace.h"
#include "operations/Search.h"
#include "ui/Icons.h"
#include "ui/Layout.h"
#include "ui/Lifecycle.h"
#include "ui/UpkeepMenu.h"

#ifndef QM_AUTHOR_HOME_PAGE
#define QM_AUTHOR_HOME_PAGE "https://quillmarsh.example.org/"
#endif

namespace qm {

namespace {

inline constexpr const char* kAuthorHomePage = QM_AUTHOR_HOME_PAGE;

// The area below the menu bar that holds tree, splitter bar and list; the status bar lies below it.
class ClientWidget final : public QWidget {
public:
    using QWidget::QWidget;
    std::function<void()> onResize;

protected:
    void resizeEvent(QResizeEvent* event) override {
        QWidget::resizeEvent(event);
        if (onResize) onResize();
    }
};

void Place(QWidget* w, const ControlRect& r) {
    // A width or height below zero (a minimized window) is applied as zero.
    w->setGeometry(r.left, r.top, r.width > 0 ? r.width : 0, r.height > 0 ? r.height : 0);
}

QString Caption(const char* text) { return QString::fromUtf8(text); }

}  // namespace

SplitterBar::SplitterBar(QWidget* parent) : QWidget(parent) {
    setCursor(Qt::SplitHCursor);
    setAttribute(Qt::WA_NoMousePropagation);
}

void SplitterBar::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return;
    grab_ = static_cast<int>(event->position().x());
}

void SplitterBar::mouseMoveEvent(QMouseEvent* event) {
    if (grab_ < 0 || !parentWidget()) return;
    const int x = mapToParent(event->position().toPoint()).x() - grab_;
    // The bar stays inside the client area so that it can always be grabbed again.
    const int newLeft = std::max(0, std::min(x, parentWidget()->width() - width()));
    if (newLeft != this->x() && onMoved) onMoved(0, newLeft);
}

void SplitterBar::mouseReleaseEvent(QMouseEvent*) { grab_ = -1; }

MainWindow::MainWindow(AppState& app, NameEncoding encoding, std::string transformError)
    : app_(app),
      transformError_(std::move(transformError)),
      client_(new ClientWidget(this)),
      tree_(client_),
      list_(client_),
      splitter_(new SplitterBar(client_)),
      statusLabel_(new QLabel(this)),
      progress_(new QProgressBar(this)),
      qtMessages_(this, app_.encoding),
      qtDialogs_(this),
      messages_(&qtMessages_),
      dialogs_(&qtDialogs_),
      shell_(&qtShell_) {
    // The operations name files and match searches through app_.encoding; the views show the same.
    app_.encoding = std::move(encoding);
    setWindowTitle(Caption(text::kCaption));
    setWindowIcon(ProgramIcon());
    move(50, 50);
    resize(700, 400);
    setCentralWidget(client_);
    setAcceptDrops(false);

    tree_.Model().SetEncoding(app_.encoding);
    tree_.Model().SetFolderIcon(FolderIcon());
    list_.Model().SetEncoding(app_.encoding);
    list_.Model().SetDocumentIcon(DocumentIcon());
    for (QWidget* w : {static_cast<QWidget*>(tree_.View()), static_cast<QWidget*>(list_.ListView()),
                       static_cast<QWidget*>(list_.ReportView())}) {
        QPalette p = w->palette();
        p.setColor(QPalette::Base, Qt::white);
        p.setColor(QPalette::Text, Qt::black);
        w->setPalette(p);
    }
    tree_.View()->setGeometry(40, 48, 100, 100);
    splitter_->setGeometry(168, 48, kSplitterWidth, 100);
    list_.Widget()->setGeometry(201, 48, 351, 100);

    statusLabel_->setTextFormat(Qt::PlainText);
    statusBar()->addWidget(statusLabel_, 1);
    progress_->setTextVisible(false);
    progress_->setMaximumWidth(160);
    progress_->setMaximumHeight(14);
    progress_->hide();
    statusBar()->addPermanentWidget(progress_);
    statusBar()->setSizeGripEnabled(true);

    static_cast<ClientWidget*>(client_)->onResize = [this] { LayoutControls(); };
    splitter_->onMoved = [this](std::int32_t ignored, std::int32_t newLeft) { OnSplitterMoved(ignored, newLeft); };
    tree_.onSelectionChanged = [this](std::int32_t cause) {
        WithServices([&](Services& s) { OnTreeSelectionChanged(app_, s, cause); });
    };
    tree_.View()->onContextMenu = [this] { OnTreeRightClick(); };
    list_.Hooks().onContextMenu = [this] { OnListRightClick(); };
    list_.Hooks().onDoubleClick = [this] { OnListDoubleClick(); };
    list_.Hooks().onFileDropped = [this](const std::string& path) { OnFileDropped(path); };

    BuildMenus();
    new UpkeepMenu(this, app_, [this] { return Bundle(); });  // after the six menus; owned by the window
}

MainWindow::~MainWindow() { OnMainWindowDestroying(); }

Services MainWindow::Bundle() {
    return Services{tree_, list_, *messages_, *this, *dialogs_, *shell_, static_cast<ProgressSink*>(this)};
}

template <class F>
void MainWindow::WithServices(F&& f) {
    Services s = Bundle();
    f(s);
    tree_.Publish();
    list_.Publish();
}

void MainWindow::SetServices(MessageBoxService* messages, DialogService* dialogs, ShellService* shell) {
    messages_ = messages ? messages : &qtMessages_;
    dialogs_ = dialogs ? dialogs : &qtDialogs_;
    shell_ = shell ? shell : &qtShell_;
}

void MainWindow::BuildMenus() {
    struct Item {
        Command command;
        const char* caption;
        QKeySequence shortcut;
    };
    struct Menu {
        const char* title;
        std::vector<std::optional<Item>> items;  // nullopt: a separator
    };
    const Menu menus[] = {
        {text::kMenuFile,
         {Item{Command::OpenArchive, text::kItemOpenArchive, QKeySequence(Qt::CTRL | Qt::Key_O)},
          Item{Command::CloseArchive, text::kItemClose, QKeySequence(Qt::CTRL | Qt::Key_W)}, std::nullopt,
          Item{Command::Exit, text::kItemExit, {}}}},
        {text::kMenuSearch,
         {Item{Command::SearchItem, text::kItemSearchItem, QKeySequence(Qt::CTRL | Qt::Key_F)},
          Item{Command::SearchNext, text::kItemSearchNext, QKeySequence(Qt::Key_F3)}}},
        {text::kMenuView,
         {Item{Command::ViewList, text::kItemViewList, {}}, Item{Command::ViewTable, text::kItemViewTable, {}}}},
        {text::kMenuDirectory, {Item{Command::ExtractDirectory, text::kItemDirectoryExtract, {}}}},
        {text::kMenuItem,
         {Item{Command::OpenItem, text::kItemOpen, {}}, std::nullopt,
          Item{Command::ExtractSelected, text::kItemExtractSelected, {}},
          Item{Command::ExtractAll, text::kItemExtractAll, {}}, std::nullopt,
          Item{Command::Replace, text::kItemReplace, {}}}},
        {text::kMenuAbout, {Item{Command::About, text::kItemAuthor, {}}}},
    };
    for (const Menu& m : menus) {
        QMenu* menu = menuBar()->addMenu(Caption(m.title));
        menus_.push_back(menu);
        for (const auto& item : m.items) {
            if (!item) {
                menu->addSeparator();
                continue;
            }
            QAction* action = menu->addAction(Caption(item->caption));
            action->setShortcut(item->shortcut);
            action->setShortcutContext(Qt::WindowShortcut);
            const Command command = item->command;
            connect(action, &QAction::triggered, this, [this, command] { Run(command); });
            actions_[static_cast<std::size_t>(command)] = action;
        }
    }
    directoryMenu_ = menus_[3];
    itemMenu_ = menus_[4];
}

void MainWindow::Run(Command command) {
    switch (command) {
        case Command::OpenArchive:
            OpenArchiveFromDialog();
            return;
        case Command::CloseArchive:
            WithServices([&](Services& s) { CloseArchive(app_.table, app_.reader, s.tree, s.list); });
            return;
        case Command::Exit:
            ExitProgram();
            return;
        case Command::SearchItem:
            WithServices([&](Services& s) { SearchItem(app_, s); });
            return;
        case Command::SearchNext:
            WithServices([&](Services& s) { SearchNext(app_, s); });
            return;
        case Command::ViewList:
            WithServices([&](Services& s) { SetListMode(app_, s, ListMode::List); });
            return;
        case Command::ViewTable:
            WithServices([&](Services& s) { SetListMode(app_, s, ListMode::Report); });
            return;
        case Command::ExtractDirectory:
            WithServices([&](Services& s) { ExtractSelectedDirectory(app_, s); });
            return;
        case Command::OpenItem:
            WithServices([&](Services& s) { OpenSelectedItem(app_, s); });
            return;
        case Command::ExtractSelected:
            WithServices([&](Services& s) { ExtractSelectedItems(app_, s); });
            return;
        case Command::ExtractAll:
            WithServices([&](Services& s) { ExtractAllItems(app_, s); });
            return;
        case Command::Replace:
            WithServices([&](Services& s) { ReplaceSelectedItem(app_, s); });
            return;
        case Command::About:
            ShowAbout();
            return;
    }
}

void MainWindow::OnMainWindowCreated(std::optional<std::string> firstArgument) {
    // Drops: only the file list's views accept them (set up with the views).
    splitter_->setGeometry(kSplitterStartLeft, 0, kSplitterWidth, client_->height());
    WithServices([&](Services& s) { CloseArchive(app_.table, app_.reader, s.tree, s.list); });
    show();
    // The designed size is the outer size: take off what the frame adds once it is known.
    const QSize frame = frameGeometry().size() - geometry().size();
    if (!frame.isEmpty()) resize(700 - frame.width(), 400 - frame.height());
    LayoutControls();
    if (firstArgument) {
        const std::string path = *firstArgument;
        // Opened once the window has come up on screen, so its status text shows during the parse.
        QTimer::singleShot(0, this, [this, path] { OpenArchive(path); });
    }
}

void MainWindow::OpenArchive(const std::string& path) {
    WithServices([&](Services& s) { qm::OpenArchive(app_, s, path, transformError_); });
}

void MainWindow::OpenArchiveFromDialog() {
    WithServices([&](Services& s) { qm::OpenArchiveFromDialog(app_, s, transformError_); });
}

void MainWindow::OnFileDropped(const std::string& path) {
    WithServices([&](Services& s) { qm::OnFileDropped(app_, s, path, transformError_); });
}

void MainWindow::OnMainWindowDestroying() {
    if (destroyed_) return;
    destroyed_ = true;
    WithServices([&](Services& s) { qm::OnMainWindowDestroying(app_, s); });
}

void MainWindow::closeEvent(QCloseEvent* event) {
    OnMainWindowDestroying();
    event->accept();
}

void MainWindow::LayoutControls() {
    // The client area of the layout reaches down over the status bar, which is S pixels high.
    const std::int32_t statusHeight = statusBar()->isVisible() ? statusBar()->height() : 0;
    const ControlLayout l = qm::LayoutControls(client_->width(), client_->height() + statusHeight, statusHeight,
                                               splitter_->x(), splitter_->width());
    splitter_->resize(splitter_->width(), l.splitter.height > 0 ? l.splitter.height : 0);
    Place(tree_.View(), l.tree);
    Place(list_.Widget(), l.list);
}

void MainWindow::OnSplitterMoved(std::int32_t /*ignored*/, std::int32_t newLeft) {
    splitter_->move(newLeft, splitter_->y());
    LayoutControls();
}

void MainWindow::ExitProgram() { close(); }

void MainWindow::ShowAbout() {
    WithServices([&](Services& s) { qm::ShowAbout(s, kAuthorHomePage); });
}

void MainWindow::Popup(QMenu* menu) {
    lastPopup_ = menu;
    menu->popup(QCursor::pos());
}

void MainWindow::OnListRightClick() {
    if (list_.RowCount() == 0) return;
    Popup(itemMenu_);
}

void MainWindow::OnTreeRightClick() {
    if (tree_.NodeCount() == 0) return;
    if (tree_.SelectedNode() == kNoNode) return;
    Popup(directoryMenu_);
}

void MainWindow::OnListDoubleClick() { Run(Command::OpenItem); }

void MainWindow::SetStatusText(std::string_view text) {
    statusLabel_->setText(DisplayText(app_.encoding, text));
    if (text.empty()) progress_->hide();
    // Painted at once: long work runs without returning to the event loop.
    statusLabel_->repaint();
    if (statusObserver_) statusObserver_->SetStatusText(text);
}

void MainWindow::Progress(std::int64_t done, std::int64_t total) {
    if (total <= 0) return;
    const int percent = static_cast<int>(std::clamp<std::int64_t>(done * 100 / total, 0, 100));
    if (!progress_->isVisible()) {
        progress_->setRange(0, 100);
        progress_->show();
        statusBar()->repaint();
    }
    if (progress_->value() == percent) return;
    progress_->setValue(percent);
    progress_->repaint();
}

}  // namespace qm
