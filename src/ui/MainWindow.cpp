/*
 * Builds the main window and links its widgets, menus and settings to desktop_, which carries out
 * the archive work. User actions arrive through the hooks and menu actions set up in the
 * constructor and go on to desktop_ or to Run. In the other direction, ShowBusy, ShowStatus,
 * ShowProgress and CommandEnded bring the state of a command into the widgets. OnMainWindowCreated
 * has a fixed order: settings, show, sizes, remembered layout, then the first archive. A close
 * request during a command is only noted and is carried out when the command has ended.
 */
#include "ui/MainWindow.h"

#include <QActionGroup>
#include <QApplication>
#include <QClipboard>
#include <QCloseEvent>
#include <QCursor>
#include <QDialog>
#include <QDialogButtonBox>
#include <QDir>
#include <QDrag>
#include <QFileInfo>
#include <QKeyEvent>
#include <QLabel>
#include <QLayout>
#include <QMenuBar>
#include <QMimeData>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QSettings>
#include <QSplitter>
#include <QStatusBar>
#include <QTimer>
#include <QVBoxLayout>
#include <ctime>

#include "base/Texts.h"
#include "desktop/Captions.h"
#include "desktop/Counts.h"
#include "desktop/Layout.h"
#include "desktop/Lifecycle.h"
#include "operations/Browse.h"
#include "ui/Icons.h"
#include "ui/PreviewPane.h"
#include "ui/SearchResults.h"
#include "ui/Settings.h"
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
    // Empty until the window's constructor sets it, so resizeEvent checks it before the call.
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

// The coarse clock is cheaper to read than the precise one but advances in steps of some
// milliseconds, so short spans may measure as zero. Where it is not defined, or the call fails,
// the steady clock is used.
Clock::TimePoint CoarseClock::Now() const {
#ifdef CLOCK_MONOTONIC_COARSE
    timespec t{};
    if (clock_gettime(CLOCK_MONOTONIC_COARSE, &t) == 0)
        return TimePoint(std::chrono::duration_cast<TimePoint::duration>(std::chrono::seconds(t.tv_sec) +
                                                                         std::chrono::nanoseconds(t.tv_nsec)));
#endif
    return std::chrono::steady_clock::now();
}

SplitterBar::SplitterBar(QWidget* parent) : QWidget(parent) {
    setCursor(Qt::SplitHCursor);
    // Without this, mouse events the bar leaves unhandled would go on to the client area beneath
    // it.
    setAttribute(Qt::WA_NoMousePropagation);
}

void SplitterBar::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return;
    // Where inside the bar the button went down; a negative value means that no drag is going on.
    grab_ = static_cast<int>(event->position().x());
}

void SplitterBar::mouseMoveEvent(QMouseEvent* event) {
    if (grab_ < 0 || !parentWidget()) return;
    // The grab offset keeps the bar from jumping under the pointer: grabbed at 2 with the pointer
    // now at 150 in the parent, its left edge belongs at 148.
    const int x = mapToParent(event->position().toPoint()).x() - grab_;
    // The bar stays inside the client area so that it can always be grabbed again.
    const int newLeft = std::max(0, std::min(x, parentWidget()->width() - width()));
    // The bar does not move itself. The handler moves it and lays out its neighbours in the same
    // step, and it is not called while the position stays the same.
    if (newLeft != this->x() && onMoved) onMoved(0, newLeft);
}

void SplitterBar::mouseReleaseEvent(QMouseEvent*) { grab_ = -1; }

MainWindow::MainWindow(AppState& app, NameEncoding encoding, std::string transformError)
    : app_(app),
      client_(new ClientWidget(this)),
      tree_(client_),
      list_(client_),
      splitter_(new SplitterBar(client_)),
      statusLabel_(new QLabel(this)),
      progress_(new QProgressBar(this)),
      cancel_(new QPushButton(QStringLiteral("Cancel"), this)),
      qtMessages_(this, app_.encoding),
      qtDialogs_(this),
      messages_(&qtMessages_),
      dialogs_(&qtDialogs_),
      shell_(&qtShell_),
      watch_([this](const std::string& path) { desktop_.OnWatchedFileChanged(path); },
             [this] { return !CommandRunning() && !QApplication::activeModalWidget() && !RenameOpen(); }),
      desktop_(app, *this, *this, std::move(transformError), kAuthorHomePage) {
    // The operations name files and match searches through app_.encoding; the views show the same.
    app_.encoding = std::move(encoding);
    SetWorkClock(nullptr);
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
    list_.Model().SetKeys([this](std::int32_t i) {
        // Items count from 1 to Count(), both included. An index outside that range, or an item
        // that is not a file, gets empty keys instead of a read from the table.
        if (i < 1 || i > app_.table.Count() || !app_.table.At(i).IsFile()) return RowKeys{};
        const ItemView item = app_.table.At(i);
        const FileRecord r = item.fileRecord();
        // Position, size and volume come from the file record and not from the cell texts, so they
        // do not depend on how the columns are written.
        return RowKeys{item.name, std::string(item.typeText), r.dataPos, r.dataSize, r.volume};
    });
    for (QWidget* w : {static_cast<QWidget*>(tree_.View()), static_cast<QWidget*>(list_.ListView()),
                       static_cast<QWidget*>(list_.ReportView())}) {
        QPalette p = w->palette();
        // Base and text are set together: with only one of them fixed, a dark desktop theme could
        // leave text and background too alike to read.
        p.setColor(QPalette::Base, Qt::white);
        p.setColor(QPalette::Text, Qt::black);
        w->setPalette(p);
    }
    tree_.View()->setGeometry(40, 48, 100, 100);
    splitter_->setGeometry(168, 48, kSplitterWidth, 100);
    list_.Area()->setGeometry(201, 48, 351, 100);

    statusLabel_->setTextFormat(Qt::PlainText);
    statusBar()->addWidget(statusLabel_, 1);
    editReason_ = new QLabel(this);
    editReason_->setTextFormat(Qt::PlainText);
    editReason_->hide();
    statusBar()->addPermanentWidget(editReason_);
    progress_->setTextVisible(false);
    progress_->setMaximumWidth(160);
    progress_->setMaximumHeight(14);
    progress_->hide();
    statusBar()->addPermanentWidget(progress_);
    // Beside the progress bar while a command runs; Esc does the same at once.
    cancel_->setFocusPolicy(Qt::NoFocus);
    cancel_->setToolTip(QStringLiteral("Stop after the current item (Esc)"));
    cancel_->hide();
    statusBar()->addPermanentWidget(cancel_);
    connect(cancel_, &QPushButton::clicked, this, [this] { RequestCancel(); });
    escape_ = new QAction(this);
    escape_->setShortcut(QKeySequence(Qt::Key_Escape));
    escape_->setShortcutContext(Qt::WindowShortcut);
    // Enabled only while ShowBusy(true) is in force. A live window shortcut would otherwise take
    // Esc away from the views and the rename box.
    escape_->setEnabled(false);
    // The action sits in no menu, so it has to be added to the window itself for its shortcut to
    // work.
    addAction(escape_);
    connect(escape_, &QAction::triggered, this, [this] { RequestCancel(); });
    statusBar()->setSizeGripEnabled(true);

    // The handler reads the tree, the list, the splitter and the status bar, all of which exist by
    // now.
    static_cast<ClientWidget*>(client_)->onResize = [this] { LayoutControls(); };
    splitter_->onMoved = [this](std::int32_t ignored, std::int32_t newLeft) { OnSplitterMoved(ignored, newLeft); };
    tree_.onSelectionChanged = [this](std::int32_t cause) { desktop_.OnTreeSelectionChanged(cause); };
    tree_.View()->onContextMenu = [this] { OnTreeRightClick(); };
    list_.Hooks().onContextMenu = [this] { OnListRightClick(); };
    list_.Hooks().onDoubleClick = [this] { OnListDoubleClick(); };
    list_.Hooks().onFileDropped = [this](const std::string& path) { OnFileDropped(path); };
    list_.Hooks().onKey = [this](QKeyEvent* event) { return OnViewKey(event, KeyFocus::List); };
    tree_.View()->onKey = [this](QKeyEvent* event) { return OnViewKey(event, KeyFocus::Tree); };
    tree_.View()->onFilesDropped = [this](NodeId node, const std::vector<std::string>& paths) {
        desktop_.OnFilesDroppedOnNode(node, paths);
    };
    list_.Hooks().onStartDrag = [this] { StartDragOut(); };
    connect(list_.Selection(), &QItemSelectionModel::selectionChanged, this, [this] { OnListChanged(); });
    list_.onShownChanged = [this] { OnListChanged(); };

    BuildMenus();
    RefreshEditing();
}

MainWindow::~MainWindow() { OnMainWindowDestroying(); }

// Put together from the current pointers at each call, so services exchanged by SetServices are
// picked up by the next bundle.
Services MainWindow::WindowServices() {
    return Services{tree_, list_, *messages_, *this, *dialogs_, *shell_, static_cast<ProgressSink*>(this)};
}

void MainWindow::Terminate() {
    desktop_.Terminate();
    // Every modal window returns from its exec(); the command goes on to its end without a new one. The
    // count bounds the loop should a window refuse to go.
    for (int n = 0; n < 64; ++n) {
        // Asked again in each round, since closing one modal window can bring forward another one
        // that opened it.
        QWidget* modal = QApplication::activeModalWidget();
        if (!modal) break;
        if (auto* dialog = qobject_cast<QDialog*>(modal))
            dialog->reject();
        else
            modal->close();
        // A window that refused to close is hidden, so that the next round can get at the one
        // behind it.
        if (QApplication::activeModalWidget() == modal) modal->hide();
    }
    // If a command is still running, closeEvent turns this into a cancel request and CommandEnded
    // closes the window later.
    close();
}

// The nodes that a walk found so far show behind its boxes.
void MainWindow::BeforeModal() { tree_.Publish(); }

void MainWindow::Publish() {
    tree_.Publish();
    list_.Publish();
}

void MainWindow::CommandEnded() {
    RefreshEditing();
    // Closed from the event loop, not from here, so that the calls which ended the command can
    // return first. closePending_ was set by closeEvent.
    if (closePending_) QTimer::singleShot(0, this, [this] { close(); });
}

void MainWindow::ShowBusy(bool busy) {
    if (busy) {
        // Has to be read before the client area is disabled, because a disabled widget loses the
        // keyboard focus.
        focusBefore_ = QApplication::focusWidget();
        // Only Cancel takes input meanwhile, so no command starts inside another.
        client_->setEnabled(false);
        menuBar()->setEnabled(false);
        cancel_->show();
        escape_->setEnabled(true);
        return;
    }
    cancel_->hide();
    escape_->setEnabled(false);
    client_->setEnabled(true);
    menuBar()->setEnabled(true);
    // Comes after the client area is enabled again; a disabled widget would not take the focus
    // back.
    if (focusBefore_) focusBefore_->setFocus(Qt::OtherFocusReason);
}

void MainWindow::ShowStatus(std::string_view text) {
    // An empty text means that nothing special is to be said, and the idle counts are shown
    // instead.
    const QString shown = text.empty() ? IdleStatus() : DisplayText(app_.encoding, text);
    if (statusLabel_->text() != shown) statusLabel_->setText(shown);
}

void MainWindow::ShowProgress(int percent) {
    // A negative percentage means no progress to show; other values are meant for the range 0 to
    // 100 set below.
    if (percent < 0) {
        progress_->hide();
        return;
    }
    if (!progress_->isVisible()) {
        progress_->setRange(0, 100);
        progress_->show();
    }
    progress_->setValue(percent);
}

// Paints the window (no ghost of a closed dialog) and lets Cancel, Esc and a close request in.
void MainWindow::Pump() { QCoreApplication::processEvents(QEventLoop::AllEvents); }

void MainWindow::OnListChanged() {
    // During a command the label belongs to that command's messages, so a changing selection must
    // not overwrite them with the counts.
    if (!CommandRunning()) statusLabel_->setText(IdleStatus());
    UpdatePreview();
}

QString MainWindow::IdleStatus() const {
    // -1 tells IdleCounts that no filter is set. With a filter that leaves 12 of 300 rows, 12 is
    // passed.
    const std::int64_t shown = list_.Model().Filter().empty() ? -1 : list_.Model().rowCount();
    return QString::fromStdString(IdleCounts(app_, tree_, list_, shown));
}

// A null argument brings back the window's own Qt service. The pointers are kept but not owned, so
// the objects must live as long as the window may use them.
void MainWindow::SetServices(MessageBoxService* messages, DialogService* dialogs, ShellService* shell) {
    messages_ = messages ? messages : &qtMessages_;
    dialogs_ = dialogs ? dialogs : &qtDialogs_;
    shell_ = shell ? shell : &qtShell_;
}

QAction* MainWindow::AddItem(QMenu* menu, Command command) {
    const CommandInfo& info = InfoOf(command);
    QAction* action = menu->addAction(Caption(info.caption));
    if (*info.shortcut)
        action->setShortcut(QKeySequence(QString::fromLatin1(info.shortcut), QKeySequence::PortableText));
    // The editing keys act only in the list and the tree (OnViewKey), never in the filter or rename box: their
    // menu items show the key but take none themselves.
    action->setShortcutContext(IsEditing(command) ? Qt::WidgetShortcut : Qt::WindowShortcut);
    action->setCheckable(info.checkable);
    // One action is kept for each command, found by the command's value. If a command stood in two
    // menus, the later action would replace the earlier one here.
    actions_[static_cast<std::size_t>(command)] = action;
    // The preview pane follows its check mark, which Qt sets before the command would run.
    if (command != Command::PreviewPane) connect(action, &QAction::triggered, this, [this, command] { Run(command); });
    return action;
}

void MainWindow::BuildMenus() {
    for (const MenuInfo& m : MenuBar()) {
        QMenu* menu = menuBar()->addMenu(Caption(m.title));
        // Kept in menu bar order, because the position constants used after the loop index this
        // list.
        menus_.push_back(menu);
        connect(menu, &QMenu::aboutToShow, this, [this] { RefreshEditing(); });
        for (const MenuEntry& e : m.entries) {
            switch (e.kind) {
                case MenuEntry::Kind::Separator:
                    menu->addSeparator();
                    break;
                case MenuEntry::Kind::Item:
                    AddItem(menu, e.command);
                    break;
                case MenuEntry::Kind::RecentArchives:
                    // Most recent first, behind a separator; hidden while none.
                    recentSeparator_ = menu->addSeparator();
                    for (int i = 0; i < kRecentMax; ++i) {
                        QAction* a = menu->addAction(QString());
                        connect(a, &QAction::triggered, this, [this, a] {
                            // The path is read from the action when it is chosen, not when the
                            // handler is connected: RefreshRecentMenu gives the same actions new
                            // paths over time. encodeName turns the text back into the file
                            // system's bytes.
                            if (!CommandRunning()) OpenArchive(QFile::encodeName(a->data().toString()).toStdString());
                        });
                        recentActions_ << a;
                    }
                    menu->setToolTipsVisible(true);
                    connect(menu, &QMenu::aboutToShow, this, [this] { RefreshRecentMenu(); });
                    break;
                case MenuEntry::Kind::NameEncodings:
                    encodings_ = new QActionGroup(this);
                    encodings_->setExclusive(true);
                    for (const EncodingChoice& choice : NameEncodingChoices()) {
                        QAction* a = menu->addAction(QString::fromUtf8(choice.caption));
                        a->setCheckable(true);
                        a->setData(QString::fromUtf8(choice.name));
                        a->setChecked(app_.encoding.Name() == choice.name);
                        encodings_->addAction(a);
                        const std::string name = choice.name;
                        connect(a, &QAction::triggered, this, [this, name] {
                            // The views take up the encoding only if ChooseNameEncoding returns
                            // true; it is then read back from app_.encoding.
                            if (desktop_.ChooseNameEncoding(name)) SetNameEncoding(app_.encoding);
                        });
                    }
                    break;
            }
        }
    }
    directoryMenu_ = menus_[kDirectoryMenuPosition];
    itemMenu_ = menus_[kItemMenuPosition];

    clearRecent_ = Action(Command::ClearRecent);
    propertiesAction_ = Action(Command::Properties);
    // Must follow the assignment of clearRecent_, since the refresh returns at once while that is
    // null.
    RefreshRecentMenu();

    previewAction_ = Action(Command::PreviewPane);
    preview_ = new PreviewPane(list_.Split());
    list_.Split()->addWidget(preview_);
    preview_->hide();
    // Connected to toggled, not triggered, because toggled also fires when code sets the check
    // mark, as RestoreSettings and TogglePreviewPane do. The pane is made visible first, as
    // UpdatePreview does nothing for a hidden one.
    connect(previewAction_, &QAction::toggled, this, [this](bool on) {
        preview_->setVisible(on);
        UpdatePreview();
    });
    connect(list_.Selection(), &QItemSelectionModel::currentChanged, this, [this] { UpdatePreview(); });

    upkeep_ = new UpkeepMenu(
        this, app_, [this] { return Bundle(); }, menus_[kUpkeepMenuPosition], Action(Command::Verify),
        Action(Command::Compact), Action(Command::Create));
}

QAction* MainWindow::EncodingAction(const std::string& name) const {
    for (QAction* a : encodings_->actions())
        if (a->data().toString().toStdString() == name) return a;
    return nullptr;
}

void MainWindow::SetNameEncoding(const NameEncoding& encoding) {
    // The encoding menu passes app_.encoding itself, so this can be an assignment to itself.
    app_.encoding = encoding;
    tree_.Model().SetEncoding(app_.encoding);
    list_.SetEncoding(app_.encoding);
    // setChecked does not emit triggered, so the menu's handler is not run a second time.
    if (QAction* a = EncodingAction(app_.encoding.Name())) a->setChecked(true);
    UpdatePreview();
}

void MainWindow::UpdatePreview() {
    // Null until BuildMenus has made the pane. A hidden pane is not filled, which saves reading
    // items nobody sees; showing it calls this method again.
    if (!preview_ || !preview_->isVisible()) return;
    const std::vector<std::int32_t> rows = list_.SelectedRows();
    // Of several selected rows the first one is previewed. Item 0 stands for no selection, as real
    // items start at 1.
    preview_->ShowItem(app_, rows.empty() ? 0 : list_.RowData(rows.front()));
}

void MainWindow::TogglePreviewPane() { previewAction_->toggle(); }

void MainWindow::RunUpkeep(Command command) {
    if (command == Command::Verify) upkeep_->Verify();
    if (command == Command::Compact) upkeep_->Compact();
    if (command == Command::Create) upkeep_->Create();
}

std::optional<std::int32_t> MainWindow::ChooseSearchResult(const SearchResults& results) {
    SearchResultsDialog dialog(app_, results, this);
    // Any way out other than accepting gives no result, including the reject() that Terminate
    // sends to open dialogs.
    if (dialog.exec() != QDialog::Accepted) return std::nullopt;
    return dialog.Chosen();
}

void MainWindow::ShowProperties(const std::vector<std::string>& lines) {
    QString text;
    for (const std::string& line : lines) text += QString::fromStdString(line) + QLatin1Char('\n');
    QDialog dialog(this);
    dialog.setWindowTitle(QStringLiteral("Properties"));
    auto* layout = new QVBoxLayout(&dialog);
    auto* view = new QPlainTextEdit(text, &dialog);
    view->setReadOnly(true);
    view->setLineWrapMode(QPlainTextEdit::NoWrap);
    layout->addWidget(view);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close, &dialog);
    // Close has the reject role in a button box, so its click arrives as rejected and not as
    // accepted.
    connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
    layout->addWidget(buttons);
    dialog.resize(560, 260);
    dialog.exec();
}

// Brings the window up in steps that build on each other. Settings are read before show() so that
// a remembered geometry applies from the start, while splitter positions wait until the window has
// its real size.
void MainWindow::OnMainWindowCreated(std::optional<std::string> firstArgument) {
    // Drops: only the file list's views accept them (set up with the views).
    splitter_->setGeometry(kSplitterStartLeft, 0, kSplitterWidth, client_->height());
    RestoreSettings();
    WithServices([&](Services& s) { CloseArchive(app_.table, app_.reader, s.tree, s.list); });
    show();
    // The designed size is the outer size: take off what the frame adds once it is known.
    const QSize frame = frameGeometry().size() - geometry().size();
    // With a frame that adds 2 pixels in width and 30 in height, the inside becomes 698 x 370. A
    // geometry restored from the settings is left alone.
    if (!frame.isEmpty() && !geometryRestored_) resize(700 - frame.width(), 400 - frame.height());
    LayoutControls();
    RestoreLayout();
    if (firstArgument) {
        // Copied into the timer's handler, which runs after this call and its argument are gone.
        const std::string path = *firstArgument;
        // Opened once the window has come up on screen, so its status text shows during the parse.
        QTimer::singleShot(0, this, [this, path] { OpenArchive(path); });
    }
}

// Prints one line for the first tree paint that shows an open archive while no command runs. `out`
// has to stay open until then, because the hook keeps the pointer.
void MainWindow::ReportTreePainted(std::FILE* out) {
    reportPaint_ = true;
    tree_.View()->onPainted = [this, out] {
        // Paints of an empty tree or during a command leave reportPaint_ set, so a later paint can
        // still be reported.
        if (!reportPaint_ || CommandRunning() || !app_.reader.IsOpen() || tree_.Model().rowCount() == 0) return;
        reportPaint_ = false;
        // The paint went into the backing store; the flush to the window follows in the same update, so the
        // line is printed from the event loop after it.
        QTimer::singleShot(0, this, [this, out] {
            std::fprintf(out, "tree painted: %d items\n", static_cast<int>(app_.table.Count()));
            std::fflush(out);
        });
    };
}

void MainWindow::OpenArchive(const std::string& path) { desktop_.OpenArchive(path); }

void MainWindow::OpenArchiveFromDialog() { desktop_.OpenArchiveFromDialog(); }

void MainWindow::OnFileDropped(const std::string& path) { desktop_.OnFileDropped(path); }

void MainWindow::OnMainWindowDestroying() {
    // Reached from closeEvent and again from the destructor; the flag lets the settings be saved
    // and desktop_ be told only once.
    if (destroyed_) return;
    destroyed_ = true;
    SaveSettings();
    desktop_.OnMainWindowDestroying();
}

void MainWindow::closeEvent(QCloseEvent* event) {
    if (CommandRunning()) {
        // The running command still uses the archive: it stops at the next item, then the window closes.
        RequestCancel();
        // Read by CommandEnded, which then asks for the close again. This time no command is
        // running and the event is accepted.
        closePending_ = true;
        event->ignore();
        return;
    }
    OnMainWindowDestroying();
    event->accept();
}

void MainWindow::LayoutControls() {
    // The client area of the layout reaches down over the status bar, which is S pixels high.
    const std::int32_t statusHeight = statusBar()->isVisible() ? statusBar()->height() : 0;
    // The height passed in includes the status bar: a client area of 370 above a bar of 22 gives
    // 392, with 22 named separately.
    const ControlLayout l = qm::LayoutControls(client_->width(), client_->height() + statusHeight, statusHeight,
                                               splitter_->x(), splitter_->width());
    splitter_->resize(splitter_->width(), l.splitter.height > 0 ? l.splitter.height : 0);
    Place(tree_.View(), l.tree);
    Place(list_.Area(), l.list);
}

void MainWindow::OnSplitterMoved(std::int32_t /*ignored*/, std::int32_t newLeft) {
    // The bar moves first, because LayoutControls takes the dividing position from the bar's own
    // x.
    splitter_->move(newLeft, splitter_->y());
    LayoutControls();
}

void MainWindow::ExitProgram() { Run(Command::Exit); }

void MainWindow::ShowAbout() { Run(Command::About); }

void MainWindow::Popup(QMenu* menu) {
    lastPopup_ = menu;
    menu->popup(QCursor::pos());
}

void MainWindow::OnListRightClick() {
    if (ShowsItemMenu(list_)) Popup(itemMenu_);
}

void MainWindow::OnTreeRightClick() {
    if (ShowsDirectoryMenu(tree_)) Popup(directoryMenu_);
}

void MainWindow::OnListDoubleClick() { Run(Command::OpenItem); }

void MainWindow::RestoreSettings() {
    if (SettingsFile().isEmpty()) return;
    const RememberedView v = LoadView(store_);
    if (v.table) list_.SetViewMode(ListMode::Report);
    // Setting the check mark fires toggled, which also shows or hides the pane.
    previewAction_->setChecked(v.preview);
    // A missing entry compares unequal to "1" and so counts as off.
    desktop_.SetDropAddsToTree(store_.Text(setting::kDropAddsToTree) == std::optional<std::string>("1"));
    RefreshEditing();
    qtDialogs_.SetFolders(QString::fromStdString(v.openFolder), QString::fromStdString(v.saveFolder));
    recent_.Load();
    RefreshRecentMenu();
    // False when the stored bytes are empty or cannot be used; OnMainWindowCreated then applies
    // the designed size.
    geometryRestored_ = restoreGeometry(QByteArray::fromStdString(v.geometry));
    // Only remembered here. RestoreLayout applies both splitter positions once the window is shown
    // and laid out.
    restoredSplitter_ = v.splitter;
    restoredListSplit_ = QByteArray::fromStdString(v.listSplit);
}

void MainWindow::RestoreLayout() {
    // A negative value means that no position was remembered, and the starting position stays.
    if (restoredSplitter_ >= 0) {
        // A bar beyond the window's width is put at its right edge, where it can still be grabbed.
        const int left = std::max(0, std::min(restoredSplitter_, client_->width() - kSplitterWidth));
        OnSplitterMoved(0, left);
    }
    if (!restoredListSplit_.isEmpty()) {
        // At the list area's final size, so that the sizes are not shared out again afterwards.
        if (QLayout* layout = list_.Area()->layout()) layout->activate();
        list_.Split()->restoreState(restoredListSplit_);
    }
}

void MainWindow::SaveSettings() {
    // Without a settings file nothing is written, matching RestoreSettings, which then reads
    // nothing.
    if (SettingsFile().isEmpty()) return;
    RememberedView v;
    v.geometry = saveGeometry().toStdString();
    v.splitter = splitter_->x();
    v.listSplit = list_.Split()->saveState().toStdString();
    v.table = list_.ViewMode() == ListMode::Report;
    v.preview = previewAction_->isChecked();
    v.openFolder = qtDialogs_.OpenFolder().toStdString();
    v.saveFolder = qtDialogs_.SaveFolder().toStdString();
    SaveView(store_, v);
    store_.SetText(setting::kDropAddsToTree, desktop_.DropAddsToTree() ? "1" : "0");
}

void MainWindow::NoteOpened() {
    if (!app_.reader.IsOpen()) return;
    const std::string path = app_.reader.VolumePath(0);
    // Made absolute so that the entry still leads to the file when the program is next started
    // from another folder.
    const QString absolute =
        QFileInfo(QFile::decodeName(QByteArray(path.data(), static_cast<qsizetype>(path.size())))).absoluteFilePath();
    recent_.Note(absolute.toStdString());
    RefreshRecentMenu();
}

void MainWindow::ClearRecentArchives() {
    recent_.Clear();
    RefreshRecentMenu();
}

QStringList MainWindow::RecentArchives() const {
    QStringList out;
    for (const std::string& p : recent_.List()) out << QString::fromStdString(p);
    return out;
}

void MainWindow::RefreshRecentMenu() {
    if (!clearRecent_) return;
    const QFontMetrics metrics(menus_[0]->font());
    const QStringList recent = RecentArchives();
    // The menu's fixed set of actions is reused: those beyond the list's end are hidden, the
    // others get new text and data.
    for (int i = 0; i < recentActions_.size(); ++i) {
        QAction* a = recentActions_[i];
        const bool used = i < recent.size();
        a->setVisible(used);
        if (!used) continue;
        const QString path = recent[i];
        QString shown = metrics.elidedText(QDir::toNativeSeparators(path), Qt::ElideMiddle, 420);
        // Qt reads a single & in a menu text as the mark of an access key, so each one is doubled.
        // Done after the shortening, which could otherwise cut a pair in half.
        shown.replace(QLatin1Char('&'), QStringLiteral("&&"));
        // The number goes in first and the path last, so a "%1" within a path is not taken for a
        // placeholder. The third entry begins with "&3", which makes 3 its access key.
        a->setText(QStringLiteral("&%1 %2").arg(i + 1).arg(shown));
        a->setToolTip(QDir::toNativeSeparators(path));
        a->setData(path);
        // A file that is gone (a removed disk, say) stays listed but cannot be chosen.
        a->setEnabled(QFileInfo(path).isFile());
    }
    recentSeparator_->setVisible(!recent.isEmpty());
    clearRecent_->setVisible(!recent.isEmpty());
}

QList<QAction*> MainWindow::RecentActions() const {
    QList<QAction*> out;
    for (QAction* a : recentActions_)
        if (a->isVisible()) out << a;
    if (clearRecent_ && clearRecent_->isVisible()) out << clearRecent_;
    return out;
}

std::unique_ptr<QMimeData> MainWindow::PrepareDragOut() {
    std::vector<std::int32_t> items;
    for (std::int32_t row : list_.SelectedRows()) items.push_back(list_.RowData(row));
    // The qm:: prefix is needed, as the plain name would find this method instead of the free
    // function. No value means there is nothing to drag, and the caller gets null.
    const std::optional<std::vector<std::string>> paths = qm::PrepareDragOut(desktop_, app_, dragCache_, items);
    if (!paths) return nullptr;
    return std::unique_ptr<QMimeData>(UrlMimeData(*paths));
}

void MainWindow::StartDragOut() {
    std::unique_ptr<QMimeData> mime = PrepareDragOut();
    if (!mime) return;
    // A large selection took a while, and the button may have been let go meanwhile: the files stay
    // ready, and the next drag of the same rows starts at once.
    if (!(QGuiApplication::mouseButtons() & Qt::LeftButton)) {
        statusLabel_->setText(QStringLiteral("The files are ready: drag them again"));
        return;
    }
    auto* drag = new QDrag(list_.CurrentView());
    // The drag object takes ownership of the data, hence release(). Qt also deletes the drag
    // object itself, so there is no delete here.
    drag->setMimeData(mime.release());
    drag->setPixmap(DocumentIcon().pixmap(32, 32));
    // Copying is the only action offered, so a drop target cannot ask for a move.
    drag->exec(Qt::CopyAction, Qt::CopyAction);
}

void MainWindow::SetStatusText(std::string_view text) {
    // The observer, if one is set, gets the text as it was passed in, before desktop_ handles it.
    if (statusObserver_) statusObserver_->SetStatusText(text);
    desktop_.Work().SetStatusText(text);
}

void MainWindow::Progress(std::int64_t done, std::int64_t total) { desktop_.Work().Progress(done, total); }

bool MainWindow::Cancelled() { return desktop_.Work().Cancelled(); }

void MainWindow::ItemStarted() { desktop_.Work().ItemStarted(); }

}  // namespace qm
