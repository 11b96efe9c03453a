/*
 * Runs the main window: it builds the controls and menus, turns messages into commands for
 * desktop_ and shows what comes back. Create leads through Procedure to OnCreate, which makes the
 * controls; OnMainWindowCreated then sets the starting state and posts the first archive.
 * RunMessageLoop offers a message to the accelerators and OnKey before it is dispatched to Handle,
 * where OnEditingMessage looks first. Many handlers ask work_.Running(), since Pump dispatches
 * messages in the middle of a command. A close asked for during a command is remembered in
 * closePending_ and posted again by CommandEnded.
 */
#include "MainWindow.h"

#include "DragOut.h"
#include "Menus.h"
#include "SearchResults.h"
#include "base/Texts.h"
#include "desktop/Counts.h"
#include "desktop/DragStream.h"
#include "desktop/Layout.h"
#include "operations/Browse.h"
#include "resource.h"

#ifndef QM_AUTHOR_HOME_PAGE
// Used unless the build defines its own; the constructor passes it to desktop_.
#define QM_AUTHOR_HOME_PAGE "https://quillmarsh.example.org/"
#endif

namespace qm::win32 {

namespace {

constexpr wchar_t kWindowClass[] = L"QuillmarshMainWindow";
constexpr wchar_t kSplitterClass[] = L"QuillmarshSplitter";
constexpr UINT kSplitterMoved = WM_APP + 1;  // lParam: the bar's new left edge
constexpr UINT kOpenFirst = WM_APP + 2;      // opens the command line's archive once the window is shown
// Posted at the start when a report path is set: the report is written and the window destroyed.
constexpr UINT kReport = WM_APP + 3;

// The designed geometry (outer size, screen coordinates) at 96 DPI; scaled to the monitor's.
constexpr int kLeft = 50, kTop = 50, kWidth = 700, kHeight = 400;

}  // namespace

MainWindow::MainWindow(AppState& app, NameEncoding encoding, std::string transformError)
    : app_(app),
      desktop_(app, *this, *this, std::move(transformError), QM_AUTHOR_HOME_PAGE),
      work_(desktop_.Work()),
      tree_(app_.encoding),
      list_(app_.encoding),
      status_(app_.encoding),
      messages_(app_.encoding) {
    app_.encoding = std::move(encoding);
    // Set last: desktop_ is given this window while it is still being built, and
    // EditingStateChanged ignores calls until this is true.
    constructed_ = true;
}

Services MainWindow::WindowServices() {
    return Services{tree_, list_, messages_, statusTap_, dialogs_, shell_, &work_};
}

void MainWindow::CommandEnded() {
    // EditingStateChanged leaves the menu items alone while a command runs, so they are brought up
    // to date here.
    RefreshEditingItems();
    // A close asked for meanwhile was held back until the command stopped.
    if (closePending_) PostMessageW(hwnd_, WM_CLOSE, 0, 0);
}

void MainWindow::ShowStatus(std::string_view text) {
    // The idle status is the Qt window's: the list's files and the selection's.
    const std::int64_t filtered = list_.Filter().empty() ? -1 : list_.ShownCount();
    // An empty text asks for the idle counts, where -1 stands for no filter, as 0 would mean that
    // the filter lets nothing through.
    const std::string shown = text.empty() ? IdleCounts(app_, tree_, list_, filtered) : std::string(text);
    status_.SetText(shown);
    // Tested here so that the conversion to UTF-8 is skipped when there is no trace path.
    if (!tracePath_.empty()) Trace("status " + app_.encoding.ToUtf8(shown));
}

void MainWindow::ShowProgress(int percent) { status_.SetProgress(percent); }

void MainWindow::ShowBusy(bool busy) {
    // Only Cancel and Esc act meanwhile: Pump lets no other input through, and the menus show it. The
    // controls stay enabled, so that the focus a command gives (a found row, say) stays where it put it.
    HMENU bar = GetMenu(hwnd_);
    // By position, because the bar's entries are submenus without a command id. A failed count is
    // -1 and the loop does not run.
    for (int i = 0; i < GetMenuItemCount(bar); ++i)
        EnableMenuItem(bar, static_cast<UINT>(i), MF_BYPOSITION | (busy ? MF_GRAYED : MF_ENABLED));
    // Windows does not repaint the bar when its entries change state.
    DrawMenuBar(hwnd_);
    status_.ShowCancel(busy);
}

namespace {

// The mouse range covers the client area alone, so the presses on the frame are named one by one.
// Other frame messages, WM_NCMOUSEMOVE for one, do not count as input and pass through Pump.
bool IsInput(UINT message) {
    return (message >= WM_KEYFIRST && message <= WM_KEYLAST) || (message >= WM_MOUSEFIRST && message <= WM_MOUSELAST) ||
           message == WM_NCLBUTTONDOWN || message == WM_NCLBUTTONDBLCLK || message == WM_NCRBUTTONDOWN;
}

}  // namespace

// Handles what is queued and returns without waiting, so a running command can call it between
// steps. The two ranges leave out 0x8000 (WM_APP) to 0xBFFF: kOpenFirst, at 0x8002, stays queued,
// while registered messages from 0xC000 up are handled.
void MainWindow::Pump() {
    MSG message;
    // The window's own posted messages (WM_APP and up) wait for the main loop: none starts a command
    // inside this one.
    while (PeekMessageW(&message, nullptr, 0, WM_APP - 1, PM_REMOVE) ||
           PeekMessageW(&message, nullptr, 0xC000, 0xFFFF, PM_REMOVE)) {
        if (message.message == WM_QUIT) {
            // PeekMessageW has taken the message off the queue, so it is posted again. Returning
            // at once matters: going on would fetch the same message again without end.
            PostQuitMessage(static_cast<int>(message.wParam));  // for the loop that ends the program
            return;
        }
        if ((message.message == WM_KEYDOWN || message.message == WM_SYSKEYDOWN) && message.wParam == VK_ESCAPE) {
            // The key is used up here, so the control with the focus never sees it.
            work_.RequestCancel();
            continue;
        }
        // The Cancel button and the frame (moving, sizing, closing) take their input; nothing else does,
        // the menu bar included (Alt, F10, a click on it).
        const bool cancel = message.hwnd == status_.CancelButton();
        // A press on the menu bar or the system menu would start Windows' own menu loop inside the
        // command. A double click on the title bar is not let through either, since it is a
        // message of its own.
        const bool frame = message.message == WM_NCLBUTTONDOWN && message.hwnd == hwnd_ && message.wParam != HTMENU &&
                           message.wParam != HTSYSMENU;
        // The input is thrown away and not kept: keys typed during a command do not act after it.
        if (IsInput(message.message) && !cancel && !frame) continue;
        TranslateMessage(&message);
        DispatchMessageW(&message);
    }
}

// Registers both window classes, loads the menus and accelerators and creates the window. `this`
// goes along as the creation parameter, which Procedure picks up in WM_NCCREATE, so OnCreate has
// already run when CreateWindowExW returns successfully.
bool MainWindow::Create(HINSTANCE instance) {
    instance_ = instance;
    WNDCLASSEXW main{};
    main.cbSize = sizeof main;
    main.lpfnWndProc = Procedure;
    main.hInstance = instance;
    main.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    // A class takes a system colour as its index plus one, so that colour 0 is not read as no
    // brush.
    main.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
    main.lpszClassName = kWindowClass;
    // The program's own icon, at the sizes the title bar and the taskbar ask for.
    main.hIcon = static_cast<HICON>(LoadImageW(instance, MAKEINTRESOURCEW(IDI_PROGRAM), IMAGE_ICON,
                                               GetSystemMetrics(SM_CXICON), GetSystemMetrics(SM_CYICON), 0));
    main.hIconSm = static_cast<HICON>(LoadImageW(instance, MAKEINTRESOURCEW(IDI_PROGRAM), IMAGE_ICON,
                                                 GetSystemMetrics(SM_CXSMICON), GetSystemMetrics(SM_CYSMICON), 0));
    RegisterClassExW(&main);
    WNDCLASSEXW splitter{};
    splitter.cbSize = sizeof splitter;
    splitter.lpfnWndProc = SplitterProcedure;
    splitter.hInstance = instance;
    splitter.hCursor = LoadCursorW(nullptr, IDC_SIZEWE);
    splitter.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
    splitter.lpszClassName = kSplitterClass;
    RegisterClassExW(&splitter);

    HACCEL standard = LoadAcceleratorsW(instance, MAKEINTRESOURCEW(IDR_ACCELERATORS));
    accelerators_ = AcceleratorsWithAdditions(standard);
    DestroyAcceleratorTable(standard);
    // The menu is loaded twice: this copy is never shown as a bar, but PopUp opens its submenus as
    // context menus. RefreshEditingItems has to keep both copies in step.
    contextMenus_ = LoadMenuW(instance, MAKEINTRESOURCEW(IDR_MENU));
    AddMenuAdditions(contextMenus_);
    HMENU menuBar = LoadMenuW(instance, MAKEINTRESOURCEW(IDR_MENU));
    AddMenuAdditions(menuBar);
    // The sizes are still the unscaled ones, because the DPI is asked of the window itself;
    // OnCreate scales them.
    hwnd_ = CreateWindowExW(0, kWindowClass, Wide(text::kCaption).c_str(), WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN, kLeft,
                            kTop, kWidth, kHeight, nullptr, menuBar, instance, this);
    return hwnd_ != nullptr;
}

void MainWindow::OnCreate() {
    messages_.SetOwner(hwnd_);
    dialogs_.SetOwner(hwnd_, instance_);
    upkeep_.SetOwner(hwnd_, instance_);
    dpi_ = GetDpiForWindow(hwnd_);
    const auto at = [&](int designed) { return Scale(designed, dpi_); };
    splitterWidth_ = at(kSplitterWidth);
    // These places are provisional: LayoutControls sets the real ones as soon as WM_SIZE arrives.
    tree_.Create(hwnd_, instance_, at(40), at(48), at(100), at(100));
    splitter_ = CreateWindowExW(0, kSplitterClass, L"", WS_CHILD | WS_VISIBLE, at(168), at(48), splitterWidth_, at(100),
                                hwnd_, nullptr, instance_, this);
    list_.Create(hwnd_, instance_, at(201), at(48), at(351), at(100), dpi_);
    list_.SetKeys([this](std::int32_t i) {
        // The table counts from 1, so 0, a number past the end and an item that is no file all
        // give empty keys.
        if (i < 1 || i > app_.table.Count() || !app_.table.At(i).IsFile()) return RowKeys{};
        const ItemView item = app_.table.At(i);
        const FileRecord r = item.fileRecord();
        return RowKeys{item.name, std::string(item.typeText), r.dataPos, r.dataSize, r.volume};
    });
    filter_.Create(hwnd_, instance_);
    // Tab goes from the tree to the filter above the list, then to the list.
    SetWindowPos(filter_.Handle(), tree_.Handle(), 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
    list_.OnFilterCleared([this] { filter_.Clear(); });
    status_.Create(hwnd_, instance_, [this] { work_.RequestCancel(); });
    preview_.Create(hwnd_, instance_);
    // The fonts must be set before the window is resized below: that sends WM_SIZE, and
    // LayoutControls asks the filter box for its height in the font it has. With the DPI unchanged
    // the splitter's place stays as it is.
    ApplyDpi(dpi_);
    // At 144 DPI the designed 700 by 400 becomes 1050 by 600.
    SetWindowPos(hwnd_, nullptr, at(kLeft), at(kTop), at(kWidth), at(kHeight), SWP_NOZORDER | SWP_NOACTIVATE);
    // Only drops onto the file list are taken.
    DragAcceptFiles(list_.Handle(), TRUE);
    SetWindowSubclass(list_.Handle(), ListSubclass, 1, reinterpret_cast<DWORD_PTR>(this));
    // The tree is subclassed whatever the setting; RefreshEditingItems switches its taking of
    // drops on and off.
    SetWindowSubclass(tree_.Handle(), TreeSubclass, 1, reinterpret_cast<DWORD_PTR>(this));
}

void MainWindow::OnMainWindowCreated(const std::optional<std::string>& archive) {
    RECT client{};
    GetClientRect(hwnd_, &client);
    splitterLeft_ = Scale(kSplitterStartLeft, dpi_);
    MoveWindow(splitter_, splitterLeft_, 0, splitterWidth_, client.bottom - status_.Height(), TRUE);
    desktop_.WithServices([&](Services& s) { CloseArchive(app_.table, app_.reader, s.tree, s.list); });
    RestoreSettings();
    desktop_.CleanEditingFolder();
    // Shows the editing state that EditingStateChanged passed over while there was no window.
    RefreshEditingItems();
    SetFocus(tree_.Handle());
    UpdateWindow(hwnd_);
    // A transform error takes precedence: it is shown and the archive asked for is not opened.
    if (!desktop_.TransformError().empty()) {
        messages_.ShowMessage(desktop_.TransformError(), text::kError, MB_ICONERROR);
    } else if (archive) {
        // Opened once the window is on screen, so that its status text shows during the parse.
        auto* path = new std::string(*archive);
        // The string now belongs to the message; Handle takes it into a unique_ptr at kOpenFirst.
        PostMessageW(hwnd_, kOpenFirst, 0, reinterpret_cast<LPARAM>(path));
    }
    // Posted after kOpenFirst, and Pump leaves it queued during the open, so the report is written
    // when the archive has been dealt with.
    if (!reportPath_.empty()) PostMessageW(hwnd_, kReport, 0, 0);
}

void MainWindow::LayoutControls() {
    RECT client{};
    GetClientRect(hwnd_, &client);
    // Comes first because the status bar's height limits the room for the other controls.
    status_.Layout();
    const ControlLayout l =
        qm::LayoutControls(client.right, client.bottom, status_.Height(), splitterLeft_, splitterWidth_);
    auto place = [](HWND control, const ControlRect& r) {
        // A very small window can leave less than nothing for a control, and a negative size is
        // turned into 0.
        MoveWindow(control, r.left, r.top, std::max(0, r.width), std::max(0, r.height), TRUE);
    };
    place(tree_.Handle(), l.tree);
    place(splitter_, l.splitter);
    // The filter box above the list, in the list's place.
    ControlRect list = l.list;
    // The box gives way in a low window: with 10 pixels for the list and a box of 24, the box gets
    // 10 and the list 0.
    const int filterHeight = std::min(filter_.Height(dpi_), std::max(0, list.height));
    place(filter_.Handle(), ControlRect{list.left, list.top, list.width, filterHeight});
    list.top += filterHeight;
    list.height -= filterHeight;
    if (preview_.Visible()) {
        // The pane takes the lower part of the list's place, as in the other program's splitter.
        const int paneHeight = list.height * 2 / 5;
        // With a height of 300 and a bar of 5, the pane gets 120 and the list 175, and the pane
        // starts 180 below the list's top.
        list.height -= paneHeight + splitterWidth_;
        preview_.Place(list.left, list.top + list.height + splitterWidth_, list.width, paneHeight);
    }
    place(list_.Handle(), list);
}

void MainWindow::TogglePreviewPane() {
    preview_.SetVisible(!preview_.Visible());
    CheckMenuItem(GetMenu(hwnd_), ID_VIEW_PREVIEW_PANE, preview_.Visible() ? MF_CHECKED : MF_UNCHECKED);
    LayoutControls();
    // UpdatePreview does nothing while the pane is hidden, so a pane just shown has to catch up
    // with the selection.
    UpdatePreview();
}

void MainWindow::UpdatePreview() {
    if (!preview_.Visible()) return;
    const std::vector<std::int32_t> rows = list_.SelectedRows();
    // Of several selected rows the first is shown; 0 stands for no item, as the table counts from
    // 1.
    preview_.ShowItem(app_, rows.empty() ? 0 : list_.RowData(rows.front()));
}

void MainWindow::ApplyDpi(UINT dpi) {
    // Scaled from the old DPI, so dpi_ may change only at the end: a bar at 200 goes to 300 from
    // 96 to 144 DPI. The width is worked out from the designed value and gathers no rounding.
    splitterLeft_ = MulDiv(splitterLeft_, static_cast<int>(dpi), static_cast<int>(dpi_));
    splitterWidth_ = Scale(kSplitterWidth, dpi);
    HFONT font = MessageFont(dpi);
    for (HWND control : {tree_.Handle(), list_.Handle(), status_.Handle(), filter_.Handle()})
        SendMessageW(control, WM_SETFONT, reinterpret_cast<WPARAM>(font), TRUE);
    // WM_SETFONT does not hand over the font: the window owns it, and the controls above have let
    // go of the old one by now.
    if (font_) DeleteObject(font_);
    font_ = font;
    tree_.SetDpi(dpi);
    list_.SetDpi(dpi);
    status_.SetDpi(dpi);
    preview_.SetFonts(font, dpi);
    dpi_ = dpi;
}

void MainWindow::OnSplitterMoved(int newLeft) {
    splitterLeft_ = newLeft;
    LayoutControls();
}

void MainWindow::OpenArchive(const std::string& path) {
    desktop_.OpenArchive(path);
    Trace("opened " + std::to_string(tree_.NodeCount()) + " nodes");
}

// Opens a submenu of contextMenus_ at a point in screen coordinates. The choice comes back as
// WM_COMMAND with lParam 0, the same way as one from the menu bar.
void MainWindow::PopUp(int menuPosition, POINT at) {
    Trace(std::string("menu ") + (menuPosition == MENU_POSITION_ITEM ? "list" : "tree") + " " + std::to_string(at.x) +
          "," + std::to_string(at.y));
    TrackPopupMenu(GetSubMenu(contextMenus_, menuPosition), TPM_LEFTALIGN | TPM_RIGHTBUTTON, at.x, at.y, 0, hwnd_,
                   nullptr);
}

std::optional<std::int32_t> MainWindow::ChooseSearchResult(const SearchResults& results) {
    Trace("results " + ResultsSummary(results));
    SearchResultsDialog dialog(app_, results);
    dialog.OnFocused([this] { Trace("results focused"); });
    dialog.OnPlaced([this](const std::string& placed) { Trace("results placed " + placed); });
    return dialog.Choose(instance_, hwnd_, dpi_);
}

void MainWindow::StartDragOut() {
    std::vector<std::int32_t> items;
    // A row is just a place in the list; RowData gives the item that the preparation works on.
    for (std::int32_t row : list_.SelectedRows()) items.push_back(list_.RowData(row));
    std::optional<std::vector<StreamedFile>> files = PrepareStreamedDragOut(desktop_, app_, items);
    if (!files) return;
    Trace("drag " + std::to_string(files->size()) + " files");
    DragFilesOut(std::move(*files));
}

void MainWindow::OnCommand(int id) {
    // Entries added to the menu at run time are tried first, as the command table is asked only
    // for ids they do not claim.
    if (OnRuntimeEntry(static_cast<UINT>(id))) return;
    const std::optional<Command> command = CommandOfWindowsId(static_cast<std::uint16_t>(id));
    if (!command || !desktop_.Enabled(*command)) return;  // one command at a time
    // An open label editor is closed before the command can change the rows or nodes under it. A
    // refused command has returned above and leaves the editor open.
    CancelRename();
    Trace("command " + std::to_string(id));
    desktop_.Run(*command);
}

namespace {

POINT CursorPoint() {
    POINT at{};
    GetCursorPos(&at);
    return at;
}

// Where a context menu asked for with the keyboard opens: at the left of the selection's text, below
// its middle, as Windows' own lists do; at the control's corner when nothing is selected or shown.
POINT SelectionPoint(HWND control, RECT item, bool found) {
    RECT client{};
    GetClientRect(control, &client);
    POINT at{client.left, client.top};
    // The item is cut to the visible part first: with a client height of 100, a row from 90 to 110
    // gives 95 and not 100. An item scrolled out of view leaves the corner.
    if (found && IntersectRect(&item, &item, &client)) at = POINT{item.left, (item.top + item.bottom) / 2};
    ClientToScreen(control, &at);
    return at;
}

}  // namespace

// Opens the menu of the list or the tree, at the mouse or, from the keyboard, at the selection. An
// empty list and a tree without a selected node get no menu, and other controls are ignored.
void MainWindow::OnContextMenu(HWND control, bool fromKeyboard) {
    if (control == list_.Handle()) {
        if (list_.RowCount() == 0) return;
        if (!fromKeyboard) return PopUp(MENU_POSITION_ITEM, CursorPoint());
        // The selected row that has the focus is preferred; failing that, the first selected one.
        int row = ListView_GetNextItem(control, -1, LVNI_FOCUSED | LVNI_SELECTED);
        if (row < 0) row = ListView_GetNextItem(control, -1, LVNI_SELECTED);
        RECT item{};
        // The message reads the wanted part of the row from this field before it fills in the
        // rectangle.
        item.left = LVIR_LABEL;
        const bool found = row >= 0 && SendMessageW(control, LVM_GETITEMRECT, static_cast<WPARAM>(row),
                                                    reinterpret_cast<LPARAM>(&item)) != 0;
        PopUp(MENU_POSITION_ITEM, SelectionPoint(control, item, found));
    } else if (control == tree_.Handle()) {
        if (tree_.NodeCount() == 0 || tree_.SelectedNode() == kNoNode) return;
        if (!fromKeyboard) return PopUp(MENU_POSITION_DIRECTORY, CursorPoint());
        RECT item{};
        // TRUE asks for the text alone. The call fails for a node that is not visible, and the
        // menu then opens at the control's corner.
        const bool found = TreeView_GetItemRect(control, TreeView_GetSelection(control), &item, TRUE) != 0;
        PopUp(MENU_POSITION_DIRECTORY, SelectionPoint(control, item, found));
    }
}

void MainWindow::MoveFocus(bool backwards) {
    // Follows the order of the child windows, which is why OnCreate places the filter box right
    // behind the tree.
    HWND next = GetNextDlgTabItem(hwnd_, GetFocus(), backwards ? TRUE : FALSE);
    if (next) SetFocus(next);
}

// Handles the notifications that OnEditingMessage has left over. TRUE refuses a selection change
// or, for a right click, keeps the control from its default handling; 0 lets things go on.
LRESULT MainWindow::OnNotify(const NMHDR& header) {
    if (header.hwndFrom == tree_.Handle()) {
        if (header.code == TVN_SELCHANGINGW && !tree_.Quiet() && !tree_.Selecting()) {
            // The control selects its first node itself when it takes the focus with none selected, as it
            // does when a box of a command (an open's "Bad item type") gives the focus back: a command selects
            // what it shows, so that selection is refused while one runs.
            const auto& change = reinterpret_cast<const NMTREEVIEWW&>(header);
            // TVC_UNKNOWN means that neither mouse nor keyboard caused the change; no old item
            // means that nothing was selected.
            if (work_.Running() && change.action == TVC_UNKNOWN && change.itemOld.hItem == nullptr) {
                Trace("tree selection by the control refused");
                return TRUE;
            }
        } else if (header.code == TVN_SELCHANGEDW && !tree_.Quiet()) {
            const auto& change = reinterpret_cast<const NMTREEVIEWW&>(header);
            desktop_.OnTreeSelectionChanged(static_cast<std::int32_t>(change.action));
        } else if (header.code == NM_RCLICK) {
            OnContextMenu(tree_.Handle(), false);
            return TRUE;
        } else if (header.code == NM_SETFOCUS) {
            // Remembered so that WM_SETFOCUS can give the focus back to the same control.
            focus_ = tree_.Handle();
            Trace("focus tree");
        }
    } else if (header.hwndFrom == list_.Handle()) {
        if (header.code == LVN_GETDISPINFOW) {
            // The list asks for a cell's contents, and the answer is written into the notification
            // itself, hence the cast from const.
            list_.OnGetDispInfo(*reinterpret_cast<NMLVDISPINFOW*>(const_cast<NMHDR*>(&header)));
        } else if (header.code == NM_RCLICK) {
            OnContextMenu(list_.Handle(), false);
            return TRUE;
        } else if (header.code == LVN_ITEMCHANGED || header.code == LVN_ODSTATECHANGED) {
            // During a command the status line is the command's, and selection changes it causes
            // must not replace its text with the idle counts.
            if (!work_.Running()) {
                ShowStatus("");
                UpdatePreview();
            }
        } else if (header.code == LVN_COLUMNCLICK) {
            // Sorting would move rows about under a running command.
            if (!work_.Running()) list_.SortBy(reinterpret_cast<const NMLISTVIEW&>(header).iSubItem);
        } else if (header.code == LVN_BEGINDRAG) {
            StartDragOut();
        } else if (header.code == NM_DBLCLK || header.code == NM_RETURN) {
            desktop_.Run(Command::OpenItem);
        } else if (header.code == NM_SETFOCUS) {
            focus_ = list_.Handle();
            Trace("focus list");
        }
    }
    return 0;
}

LRESULT MainWindow::Handle(UINT message, WPARAM wParam, LPARAM lParam) {
    // This has to come first: it takes WM_ACTIVATE, the label editing notifications and its own
    // posted messages, and returns false for the rest.
    if (LRESULT result = 0; OnEditingMessage(message, wParam, lParam, result)) return result;
    switch (message) {
        case WM_CREATE:
            OnCreate();
            return 0;
        case WM_SIZE:
            LayoutControls();
            return 0;
        case WM_DPICHANGED: {
            // The new DPI goes in before the window is resized, so that the layout the resize
            // brings about already uses the new fonts and widths.
            ApplyDpi(HIWORD(wParam));
            const RECT& suggested = *reinterpret_cast<const RECT*>(lParam);
            SetWindowPos(hwnd_, nullptr, suggested.left, suggested.top, suggested.right - suggested.left,
                         suggested.bottom - suggested.top, SWP_NOZORDER | SWP_NOACTIVATE);
            // Needed as well, since no WM_SIZE comes when the suggested size equals the present
            // one.
            LayoutControls();
            return 0;
        }
        case WM_COMMAND:
            // Menus and accelerators send lParam 0; a control sends its handle, which the filter
            // box's tests compare.
            if (lParam == 0) OnCommand(LOWORD(wParam));
            if (filter_.Focused(wParam, lParam)) {
                focus_ = filter_.Handle();
                Trace("focus filter");
            }
            if (filter_.Changed(wParam, lParam)) {
                LARGE_INTEGER start{}, end{}, frequency{};
                QueryPerformanceCounter(&start);
                list_.SetFilter(filter_.Text());
                QueryPerformanceCounter(&end);
                QueryPerformanceFrequency(&frequency);
                // The time is in microseconds: 5000 ticks at 10000000 a second are 500.
                Trace("filter " + std::to_string(list_.ShownCount()) + " of " + std::to_string(list_.RowCount()) +
                      " rows in " + std::to_string((end.QuadPart - start.QuadPart) * 1000000 / frequency.QuadPart) +
                      " us");
                if (!work_.Running()) ShowStatus("");
            }
            return 0;
        case WM_INITMENUPOPUP:
            if (!work_.Running()) RefreshEditingItems();
            // A recent archive that went meanwhile is greyed, as the menu opens.
            if (reinterpret_cast<HMENU>(wParam) == GetSubMenu(GetMenu(hwnd_), 0))
                ShowRecentArchives(GetMenu(hwnd_), recent_.List());
            return 0;
        case WM_NOTIFY:
            return OnNotify(*reinterpret_cast<const NMHDR*>(lParam));
        case WM_CONTEXTMENU:
            // Shift+F10 and the Menu key give no point; a click on a control came as NM_RCLICK already.
            if (static_cast<short>(LOWORD(lParam)) == -1 && static_cast<short>(HIWORD(lParam)) == -1)
                OnContextMenu(reinterpret_cast<HWND>(wParam), true);
            return 0;
        case WM_SETFOCUS:
            // Back to the control that had the focus when the window was left.
            SetFocus(focus_ ? focus_ : tree_.Handle());
            return 0;
        case kSplitterMoved:
            OnSplitterMoved(static_cast<int>(lParam));
            return 0;
        case kOpenFirst: {
            // Takes over the string allocated in OnMainWindowCreated and frees it after the open.
            std::unique_ptr<std::string> path(reinterpret_cast<std::string*>(lParam));
            OpenArchive(*path);
            return 0;
        }
        case kReport:
            WriteReport();
            DestroyWindow(hwnd_);
            return 0;
        case WM_CLOSE:
            if (work_.Running()) {
                // Stops the command between two items; the window closes once it has ended.
                closePending_ = true;
                work_.RequestCancel();
                return 0;
            }
            DestroyWindow(hwnd_);
            return 0;
        // Child windows are destroyed after their parent's WM_DESTROY, so the settings are saved
        // and desktop_ is told while the controls still exist.
        case WM_DESTROY:
            Trace(closePending_ ? "closed after a cancel" : "closed");
            SaveSettings();
            desktop_.OnMainWindowDestroying();
            if (font_) DeleteObject(font_);
            font_ = nullptr;
            PostQuitMessage(0);
            return 0;
        default:
            return DefWindowProcW(hwnd_, message, wParam, lParam);
    }
}

LRESULT CALLBACK MainWindow::Procedure(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    // Empty until WM_NCCREATE has stored the pointer; messages before that, WM_GETMINMAXINFO for
    // one, get the default handling.
    auto* self = reinterpret_cast<MainWindow*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
    if (message == WM_NCCREATE) {
        self = static_cast<MainWindow*>(reinterpret_cast<CREATESTRUCTW*>(lParam)->lpCreateParams);
        // Set here because OnCreate needs the handle before CreateWindowExW has returned it.
        self->hwnd_ = hwnd;
        SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(self));
    }
    return self ? self->Handle(message, wParam, lParam) : DefWindowProcW(hwnd, message, wParam, lParam);
}

// The bar between tree and list: a press captures the mouse, moves report the bar's new left edge
// to the main window, and a release or lost capture ends the drag. dragOffset_ is -1 when no drag
// is on.
LRESULT CALLBACK MainWindow::SplitterProcedure(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    auto* self = reinterpret_cast<MainWindow*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
    if (message == WM_NCCREATE) {
        self = static_cast<MainWindow*>(reinterpret_cast<CREATESTRUCTW*>(lParam)->lpCreateParams);
        SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(self));
    }
    if (!self) return DefWindowProcW(hwnd, message, wParam, lParam);
    switch (message) {
        case WM_LBUTTONDOWN:
            // Where the bar was gripped, counted from its left edge, so that it does not jump
            // under the mouse.
            self->dragOffset_ = static_cast<short>(LOWORD(lParam));
            SetCapture(hwnd);
            return 0;
        case WM_MOUSEMOVE:
            if (self->dragOffset_ >= 0 && GetCapture() == hwnd) {
                // The coordinates are signed: with the mouse captured they go negative left of the
                // bar.
                POINT at{static_cast<short>(LOWORD(lParam)), static_cast<short>(HIWORD(lParam))};
                MapWindowPoints(hwnd, self->hwnd_, &at, 1);
                // Gripped at 3 with the mouse now at 210 in the main window, the bar's left edge
                // goes to 207.
                SendMessageW(self->hwnd_, kSplitterMoved, 0, at.x - self->dragOffset_);
            }
            return 0;
        case WM_LBUTTONUP:
        case WM_CAPTURECHANGED:
            // Reset before the capture is released, because ReleaseCapture sends WM_CAPTURECHANGED
            // back here.
            self->dragOffset_ = -1;
            if (message == WM_LBUTTONUP) ReleaseCapture();
            return 0;
        default:
            return DefWindowProcW(hwnd, message, wParam, lParam);
    }
}

LRESULT CALLBACK MainWindow::ListSubclass(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam, UINT_PTR,
                                          DWORD_PTR selfData) {
    if (message == WM_DROPFILES) {
        auto* self = reinterpret_cast<MainWindow*>(selfData);
        HDROP drop = reinterpret_cast<HDROP>(wParam);
        // The first file of a drop is opened; the others are left alone.
        const UINT length = DragQueryFileW(drop, 0, nullptr, 0);
        std::wstring path(length + 1, L'\0');
        const bool got = !self->work_.Running() && length > 0 && DragQueryFileW(drop, 0, path.data(), length + 1) > 0;
        // The drop is ended even when it is refused. The path has been copied by now, as the
        // handle may not be used afterwards.
        DragFinish(drop);
        if (got) {
            path.resize(length);
            const std::string utf8 = Utf8(path);
            self->desktop_.OnFileDropped(utf8);
        }
        return 0;
    }
    return DefSubclassProc(hwnd, message, wParam, lParam);
}

// Looks at a key before it is dispatched; true means that it is used up and the control does not
// get it. Keys for other windows, such as a label editor, are passed on after the first tests.
bool MainWindow::OnKey(const MSG& message) {
    if (message.message != WM_KEYDOWN && message.message != WM_SYSKEYDOWN) return false;
    const bool inFilter = message.hwnd == filter_.Handle();
    if (!inFilter && message.hwnd != tree_.Handle() && message.hwnd != list_.Handle()) return false;
    const bool shift = GetKeyState(VK_SHIFT) < 0;
    if (message.wParam == VK_TAB && message.message == WM_KEYDOWN) {
        MoveFocus(shift);
        return true;
    }
    // Del, Ctrl+Z and Ctrl+V edit the text here and must not reach OnEditingKey, which would act
    // on items.
    if (inFilter) return false;  // the box's own keys
    if (OnEditingKey(message)) return true;
    if (message.wParam == VK_APPS || (message.wParam == VK_F10 && shift)) {
        // As WM_CONTEXTMENU from the keyboard; taken here so that both keys act alike on every system.
        OnContextMenu(message.hwnd, true);
        return true;
    }
    return false;
}

// Runs until WM_QUIT, sleeping when there is neither a message nor a change in a watched folder.
int RunMessageLoop(MainWindow& window) {
    MSG message;
    for (;;) {
        // The watched files' folders are waited on with the messages: a change is looked at at once.
        const std::vector<HANDLE> changes = window.watch_.Notifications();
        // MWMO_INPUTAVAILABLE ends the wait for messages already seen but left in the queue too;
        // without it they could lie there until something new arrives.
        const DWORD woken = MsgWaitForMultipleObjectsEx(static_cast<DWORD>(changes.size()), changes.data(), INFINITE,
                                                        QS_ALLINPUT, MWMO_INPUTAVAILABLE);
        // With two folders, 0 and 1 name the folder that changed and 2 means messages.
        if (woken >= WAIT_OBJECT_0 && woken < WAIT_OBJECT_0 + changes.size()) {
            // Rearmed before the files are looked at, so that a change during the check signals
            // again. The check itself is posted and runs through Handle.
            window.watch_.Rearm(changes[woken - WAIT_OBJECT_0]);
            window.NoteWatchEvent();
        }
        while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
            if (message.message == WM_QUIT) return 0;
            // The accelerators come before OnKey: a key found in their table becomes a WM_COMMAND
            // and goes no further.
            if (window.accelerators_ && TranslateAcceleratorW(window.hwnd_, window.accelerators_, &message)) continue;
            if (window.OnKey(message)) continue;
            TranslateMessage(&message);
            DispatchMessageW(&message);
        }
    }
}

}  // namespace qm::win32
