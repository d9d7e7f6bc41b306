// The Windows host under wine: the real Zentavo.exe and its window classes, with the stand-in
// engine as the application library. One group of tests per run: tst_win32host <group>.

#include "check.h"
#include "devicechannel.h"
#include "enginewindow.h"
#include "standin.h"
#include "theme.h"

#include <windows.h>

#include <algorithm>
#include <functional>
#include <map>
#include <optional>
#include <vector>

namespace {

constexpr const wchar_t *kDesktopKey = L"Control Panel\\Desktop";
constexpr const wchar_t *kPersonalizeKey = L"Software\\Microsoft\\Windows\\CurrentVersion\\Themes\\Personalize";
constexpr const wchar_t *kCryptographyKey = L"SOFTWARE\\Microsoft\\Cryptography";

// Bounds of every wait: 200 rounds of 50 ms.
constexpr int kWaitRounds = 200;
// Waits on a process take the product as a single timeout: 200 * 50 ms is ten seconds.
constexpr DWORD kWaitRoundMs = 50;

// Keeps the last separator, so a file name can be appended directly: "C:\tests\tst.exe" gives
// "C:\tests\".
std::wstring folderOfThisProgram()
{
    wchar_t path[MAX_PATH];
    const DWORD length = GetModuleFileNameW(nullptr, path, MAX_PATH);
    std::wstring folder(path, length);
    return folder.substr(0, folder.find_last_of(L"\\/") + 1);
}

std::wstring temporaryFile(const wchar_t *prefix)
{
    wchar_t folder[MAX_PATH], path[MAX_PATH];
    GetTempPathW(MAX_PATH, folder);
    // With 0 as the number Windows picks a free name and creates the empty file, which reserves
    // it. Removing the file is left to the caller.
    GetTempFileNameW(folder, prefix, 0, path);
    return path;
}

std::string readFile(const std::wstring &path)
{
    std::string content;
    // A file that cannot be opened reads as empty. Binary mode keeps carriage returns as they were
    // written.
    if (FILE *file = _wfopen(path.c_str(), L"rb")) {
        char buffer[4096];
        for (size_t read; (read = std::fread(buffer, 1, sizeof(buffer), file)) > 0;)
            content.append(buffer, read);
        std::fclose(file);
    }
    return content;
}

std::vector<std::string> lines(const std::string &text)
{
    std::vector<std::string> result;
    std::istringstream stream(text);
    // A final line break adds no empty line: "a\nb\n" gives two lines.
    for (std::string line; std::getline(stream, line);)
        result.push_back(line);
    return result;
}

// A registry value that a test changes, put back as it was when the test ends.
class RegistryValue {
public:
    // Saves the present value at once, so the object has to exist before the test changes
    // anything. The key and name are kept as pointers and must outlive it; the tests pass
    // constants.
    RegistryValue(HKEY root, const wchar_t *key, const wchar_t *name, REGSAM view = 0)
        : m_root(root), m_key(key), m_name(name), m_view(view)
    {
        DWORD size = 0;
        // Asks for type and size first, then for the bytes. RRF_NOEXPAND keeps variables such as
        // %PATH% unexpanded, so that the value is put back exactly as it was stored.
        if (RegGetValueW(m_root, m_key, m_name, RRF_RT_ANY | RRF_NOEXPAND | viewFlag(), &m_type, nullptr, &size)
            == ERROR_SUCCESS) {
            m_saved.resize(size);
            RegGetValueW(m_root, m_key, m_name, RRF_RT_ANY | RRF_NOEXPAND | viewFlag(), &m_type, m_saved.data(), &size);
            m_existed = true;
        }
    }
    // A value that existed gets its old type and bytes back; one that did not is removed. A key
    // created on the way stays.
    ~RegistryValue()
    {
        if (m_existed)
            write(m_type, m_saved.data(), static_cast<DWORD>(m_saved.size()));
        else
            remove();
    }
    // A copy would put the value back a second time, perhaps in the middle of another test.
    RegistryValue(const RegistryValue &) = delete;
    RegistryValue &operator=(const RegistryValue &) = delete;

    bool setNumber(DWORD value) { return write(REG_DWORD, &value, sizeof(value)); }
    bool setText(const std::wstring &value)
    {
        // The registry counts bytes and expects the terminating zero to be included: "0" is
        // written as (1 + 1) * 2 = 4 bytes.
        return write(REG_SZ, value.c_str(), static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t)));
    }
    // True means that the value is not there afterwards, so a missing key or value counts as
    // success.
    bool remove()
    {
        HKEY key = nullptr;
        if (RegOpenKeyExW(m_root, m_key, 0, KEY_SET_VALUE | m_view, &key) != ERROR_SUCCESS)
            return true;
        const LSTATUS status = RegDeleteValueW(key, m_name);
        RegCloseKey(key);
        return status == ERROR_SUCCESS || status == ERROR_FILE_NOT_FOUND;
    }

private:
    // RegGetValueW takes the registry view as a flag of its own, while opening and creating take
    // it in the access mask. Without this translation the saved value could come from another view
    // than the one written.
    DWORD viewFlag() const { return m_view == KEY_WOW64_64KEY ? RRF_SUBKEY_WOW6464KEY : 0; }
    bool write(DWORD type, const void *data, DWORD size)
    {
        HKEY key = nullptr;
        // Creates the key if it is missing and opens it otherwise, so a test can set a value on a
        // fresh system.
        if (RegCreateKeyExW(m_root, m_key, 0, nullptr, 0, KEY_SET_VALUE | m_view, nullptr, &key, nullptr)
            != ERROR_SUCCESS)
            return false;
        const LSTATUS status = RegSetValueExW(key, m_name, 0, type, static_cast<const BYTE *>(data), size);
        RegCloseKey(key);
        return status == ERROR_SUCCESS;
    }

    HKEY m_root;
    const wchar_t *m_key;
    const wchar_t *m_name;
    REGSAM m_view;
    bool m_existed = false;
    DWORD m_type = 0;
    std::vector<BYTE> m_saved;
};

// Zentavo.exe started as a user would, its diagnostics and the stand-in's record going to
// files of its own. A run still going at the end is ended by its process handle.
class HostProcess {
public:
    // Both files are created before the process starts. The constructor does not wait for
    // anything: callers check started() and then wait for the window or the exit.
    explicit HostProcess(
        const std::wstring &arguments = {}, const std::wstring &fail = {}, const std::wstring &executable = {})
        : m_log(temporaryFile(L"log")), m_errors(temporaryFile(L"err"))
    {
        const std::wstring program = executable.empty() ? folderOfThisProgram() + L"Zentavo.exe" : executable;
        std::wstring commandLine = L"\"" + program + L"\"" + (arguments.empty() ? L"" : L" " + arguments);
        // Set in this process because the child gets a copy of its environment, so both variables
        // must be in place before CreateProcessW.
        SetEnvironmentVariableW(standin::kLogVariable, m_log.c_str());
        // Null removes the variable, so a failure asked for by an earlier host does not carry over
        // to this one.
        SetEnvironmentVariableW(standin::kFailVariable, fail.empty() ? nullptr : fail.c_str());

        // Makes the file handle inheritable; the child can write to it only because CreateProcessW
        // is also told to pass handles on.
        SECURITY_ATTRIBUTES inheritable {sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
        // Sharing lets diagnostics() open the file while the host still holds it.
        HANDLE errors = CreateFileW(m_errors.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inheritable,
            CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
        STARTUPINFOW startup {};
        startup.cb = sizeof(startup);
        startup.dwFlags = STARTF_USESTDHANDLES;
        startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
        startup.hStdOutput = errors;
        startup.hStdError = errors;
        // CreateProcessW may write to the command line, so it gets the string's own buffer and not
        // a constant. The program path is quoted there because it may contain spaces.
        m_started = CreateProcessW(
            program.c_str(), commandLine.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &m_process);
        // The child has its own copy of the handle. Left open here, this one would keep the file
        // from being deleted at the end.
        CloseHandle(errors);
    }

    ~HostProcess()
    {
        if (m_started) {
            // A timeout of 0 only asks whether the process still runs.
            if (WaitForSingleObject(m_process.hProcess, 0) == WAIT_TIMEOUT) {
                TerminateProcess(m_process.hProcess, 99);
                // TerminateProcess returns before the process is gone, and its open files could
                // not be deleted until then.
                WaitForSingleObject(m_process.hProcess, kWaitRounds * kWaitRoundMs);
            }
            CloseHandle(m_process.hThread);
            CloseHandle(m_process.hProcess);
        }
        DeleteFileW(m_log.c_str());
        DeleteFileW(m_errors.c_str());
    }
    HostProcess(const HostProcess &) = delete;
    HostProcess &operator=(const HostProcess &) = delete;

    [[nodiscard]] bool started() const { return m_started; }

    // The host's top-level window once it is visible; null when it does not show in time or
    // the process ends first.
    HWND waitForVisibleWindow() const
    {
        for (int round = 0; round < kWaitRounds; ++round) {
            // The window exists hidden before the first frame, so finding it is not enough.
            if (HWND window = topLevelWindow(); window && IsWindowVisible(window))
                return window;
            // The wait is also the pause between two looks: it lasts 50 ms while the host runs and
            // ends at once when the host exits, so a failed start does not use up the whole time.
            if (WaitForSingleObject(m_process.hProcess, kWaitRoundMs) != WAIT_TIMEOUT)
                return nullptr;
        }
        return nullptr;
    }

    // The exit code, or nothing when the process does not end in time.
    std::optional<DWORD> waitForExit() const
    {
        // An empty result keeps "still running" apart from any exit code.
        if (WaitForSingleObject(m_process.hProcess, kWaitRounds * kWaitRoundMs) != WAIT_OBJECT_0)
            return std::nullopt;
        DWORD code = 0;
        GetExitCodeProcess(m_process.hProcess, &code);
        return code;
    }

    // Read anew on each call. Lines such as "destroy" are written during shutdown, so the record
    // is complete only after waitForExit.
    [[nodiscard]] std::vector<std::string> record() const { return lines(readFile(m_log)); }
    [[nodiscard]] std::string diagnostics() const { return readFile(m_errors); }

private:
    HWND topLevelWindow() const
    {
        // Carries the process id into the callback and the window out of it, since EnumWindows
        // passes on just one parameter.
        struct Search {
            DWORD processId;
            HWND found;
        } search {m_process.dwProcessId, nullptr};
        EnumWindows(
            [](HWND window, LPARAM parameter) -> BOOL {
                auto *search = reinterpret_cast<Search *>(parameter);
                DWORD owner = 0;
                GetWindowThreadProcessId(window, &owner);
                wchar_t className[64] {};
                GetClassNameW(window, className, 64);
                // Both must match: another process may have a window of the same class, and the
                // host may own other top-level windows.
                if (owner != search->processId || std::wstring(className) != Win32Window::kClassName)
                    return TRUE;
                search->found = window;
                // Stops the search. EnumWindows then returns FALSE as well, so its result says
                // nothing about failure here.
                return FALSE;
            },
            reinterpret_cast<LPARAM>(&search));
        return search.found;
    }

    std::wstring m_log;
    std::wstring m_errors;
    PROCESS_INFORMATION m_process {};
    bool m_started = false;
};

// The lines of a record that begin with one of the given words, in their order.
std::vector<std::string> linesStartingWith(const std::vector<std::string> &record, std::vector<std::string> words)
{
    std::vector<std::string> result;
    // A word has to be followed by a space or fill the line, so "first_frame" does not match a
    // longer word that begins with it. "argument " with an empty text still matches.
    for (const std::string &line : record)
        for (const std::string &word : words)
            if (line.rfind(word + " ", 0) == 0 || line == word)
                result.push_back(line);
    return result;
}

void checkSameLines(const std::vector<std::string> &actual, const std::vector<std::string> &expected)
{
    CHECK_EQ(actual.size(), expected.size());
    // Stops at the shorter list. A missing line is reported by the size check above and again by
    // the lines that moved up after it.
    for (size_t i = 0; i < std::min(actual.size(), expected.size()); ++i)
        CHECK_EQ(actual[i], expected[i]);
}

bool contains(const std::vector<std::string> &record, const std::string &line)
{
    // Compares whole lines, so "destroy" is not found inside a longer one.
    return std::find(record.begin(), record.end(), line) != record.end();
}

// The view covers the window's client area.
bool viewCoversClientArea(HWND window)
{
    HWND view = FindWindowExW(window, nullptr, standin::kViewClass, nullptr);
    RECT client {}, frame {};
    GetClientRect(window, &client);
    GetWindowRect(view, &frame);
    MapWindowPoints(HWND_DESKTOP, window, reinterpret_cast<POINT *>(&frame), 2);
    // Without a view the frame stays at zeros, and the null handle makes the answer false.
    return view && EqualRect(&client, &frame);
}

// ---- startup: window, DPI, first frame, message handling, close ------------------------------

void startsHiddenAtTheMonitorsScaleAndShowsOnTheFirstFrame()
{
    struct DpiRow {
        const char *name;
        DWORD logPixels;
        RECT window;
    };
    // The window is asked for at 10, 10 with 1280 x 720 at 96 dots per inch, and each number is
    // scaled by logPixels / 96 and cut to a whole one. At 120 the factor is 1.25: 10 becomes 12.5
    // and then 12, 1280 becomes 1600 and 720 becomes 900.
    const DpiRow rows[] = {
        {"100 %", 96, {10, 10, 10 + 1280, 10 + 720}},
        {"125 %", 120, {12, 12, 12 + 1600, 12 + 900}},
        {"150 %", 144, {15, 15, 15 + 1920, 15 + 1080}},
    };
    // Declared outside the loop, so the setting is put back after the last host has ended.
    RegistryValue logPixels(HKEY_CURRENT_USER, kDesktopKey, L"LogPixels");
    for (const DpiRow &row : rows) {
        check::Row name(row.name);
        // Set before the host starts; each row has a process of its own, so no scale is left from
        // the row before.
        CHECK(logPixels.setNumber(row.logPixels));
        HostProcess host;
        CHECK(host.started());
        const HWND window = host.waitForVisibleWindow();
        // The rest needs a window. Leaving the row here still ends the process through the
        // HostProcess destructor.
        if (!CHECK(window))
            continue;

        RECT frame {};
        GetWindowRect(window, &frame);
        CHECK_EQ(frame, row.window);
        wchar_t title[32] {};
        GetWindowTextW(window, title, 32);
        CHECK(std::wstring(title) == L"Zentavo");
        // Each bit of the overlapped style has to be present; other bits, such as the visible one,
        // are masked out.
        CHECK_EQ(GetWindowLongW(window, GWL_STYLE) & WS_OVERLAPPEDWINDOW, LONG(WS_OVERLAPPEDWINDOW));
        CHECK(viewCoversClientArea(window));

        // The engine sees the top-level window's messages first; a font change reaches it too.
        CHECK_EQ(SendMessageW(window, standin::kConsumedMessage, 0, 0), standin::kConsumedResult);
        // Sent and not posted, so it has been handled when this returns and the font reload stands
        // before the closing lines in the record.
        SendMessageW(window, WM_FONTCHANGE, 0, 0);
        // The view follows the window's size.
        SetWindowPos(window, nullptr, 0, 0, 900, 500, SWP_NOMOVE | SWP_NOZORDER);
        CHECK(viewCoversClientArea(window));

        // Posted, so that the host closes from its own message loop and this test does not wait
        // inside the call.
        PostMessageW(window, WM_CLOSE, 0, 0);
        // A host that does not end in time gives ~0u, which cannot be taken for the exit code 0.
        CHECK_EQ(host.waitForExit().value_or(~0u), 0ul);

        // In order: the view at the client size of the hidden window, the plug-ins, the view
        // attached, the two channels, the first-frame callback and a forced frame; shown only
        // when that frame is there; on close the channels go before the engine.
        const std::vector<std::string> record = host.record();
        const std::vector<std::string> expected {
            "project assets=data\\assets icu=data\\icudtl.dat library=data\\app.so entry= render=0 thread=0",
            "view client=1 visible=0",
            "registrar secure_storage",
            "register secure_storage focus=0",
            "registrar media_player_libraries",
            "register media_player_libraries focus=0",
            "registrar media_player_video",
            "register media_player_video focus=0",
            "registrar url_launcher",
            "register url_launcher focus=0",
            "channel_installed com.zentavo.app/window covers=1 focus=1 visible=0",
            "channel_installed com.zentavo.app/device covers=1 focus=1 visible=0",
            "next_frame_callback",
            "force_redraw",
            "first_frame covers=1 focus=1 visible=0",
            "after_first_frame covers=1 focus=1 visible=1",
            "reload_system_fonts",
            "channel_removed com.zentavo.app/window",
            "channel_removed com.zentavo.app/device",
            "destroy",
        };
        std::vector<std::string> actual;
        for (std::string line : record) {
            // The view's size depends on the frame the system draws; it is checked against the
            // client area ("client=1").
            for (const char *varying : {" width=", " height="}) {
                // Cuts from the space before the word to the space after its number: "view
                // width=1264 height=681 client=1" becomes "view client=1". The second search
                // starts one further on to pass that first space.
                const size_t at = line.find(varying);
                if (at != std::string::npos)
                    line.erase(at, line.find(' ', at + 1) - at);
            }
            actual.push_back(line);
        }
        checkSameLines(actual, expected);
    }
}

// ---- arguments and exit codes ------------------------------------------------------------------

void argumentsArriveAsUtf8WithoutTheProgramPath()
{
    // An unpaired surrogate is not text: that one argument arrives empty, the others intact.
    HostProcess host(L"plain \"two words\" \u00fcn\u00efc\u00f8d\u00e9 \u65e5\u672c\u8a9e \xD800 \"\" last");
    const HWND window = host.waitForVisibleWindow();
    CHECK(window);
    PostMessageW(window, WM_CLOSE, 0, 0);
    CHECK_EQ(host.waitForExit().value_or(~0u), 0ul);
    // The lone surrogate and the empty quotes each give an "argument " line, hence two of them.
    // The literals are split after \xAF and \xB8 because a following "c" or "d" would be read as
    // part of the hexadecimal number.
    const std::vector<std::string> expected {
        "argument plain",
        "argument two words",
        "argument \xC3\xBCn\xC3\xAF" "c\xC3\xB8" "d\xC3\xA9",
        "argument \xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E",
        "argument ",
        "argument ",
        "argument last",
    };
    // The program path would show as one more line and fail the count.
    checkSameLines(linesStartingWith(host.record(), {"argument"}), expected);
}

// A temporary folder with a copy of Zentavo.exe and nothing beside it.
class LoneExecutable {
public:
    // temporaryFile leaves a file behind to reserve the name. It has to go before a folder of the
    // same name can be made.
    LoneExecutable() : m_folder(temporaryFile(L"dir"))
    {
        DeleteFileW(m_folder.c_str());
        CreateDirectoryW(m_folder.c_str(), nullptr);
        m_executable = m_folder + L"\\Zentavo.exe";
        CopyFileW((folderOfThisProgram() + L"Zentavo.exe").c_str(), m_executable.c_str(), FALSE);
    }
    // A folder must be empty to be removed, so the program goes first. Windows does not delete a
    // program that is running, so its process has to be over by now.
    ~LoneExecutable()
    {
        DeleteFileW(m_executable.c_str());
        RemoveDirectoryW(m_folder.c_str());
    }
    [[nodiscard]] const std::wstring &path() const { return m_executable; }

private:
    std::wstring m_folder;
    std::wstring m_executable;
};

void aFailedStartEndsWithOneAndShowsNoWindow()
{
    struct FailureRow {
        const char *name;
        const wchar_t *fail; // what the stand-in lacks
        bool withoutLibrary;
        const char *diagnostic;
        bool viewCameUp;
    };
    const FailureRow rows[] = {
        {"the engine does not come up", L"view", false, "Failed to create view controller.\n", false},
        {"a plug-in is missing", L"media_player_video", false,
            "The engine library has no media_player_video plug-in.\n", true},
        {"no engine library beside the program", L"", true, "Failed to load the engine library: ", false},
    };
    for (const FailureRow &row : rows) {
        check::Row name(row.name);
        // Declared before the host and so destroyed after it, when the copied program no longer
        // runs.
        LoneExecutable lone;
        HostProcess host({}, row.fail, row.withoutLibrary ? lone.path() : std::wstring());
        CHECK(host.started());
        // Comes back as soon as the process ends, so these rows are quick when the start fails as
        // expected.
        CHECK(!host.waitForVisibleWindow());
        CHECK_EQ(host.waitForExit().value_or(~0u), 1ul);
        std::string diagnostics = host.diagnostics();
        // Line breaks may arrive as \r\n, while the table has \n.
        std::erase(diagnostics, '\r');
        // Only the beginning is compared, because the message about the library goes on with text
        // that the table leaves out.
        CHECK_EQ(diagnostics.substr(0, std::string(row.diagnostic).size()), std::string(row.diagnostic));
        // A view that came up is shut down again: the window object is destroyed before the end.
        const std::vector<std::string> record = host.record();
        CHECK_EQ(contains(record, "destroy"), row.viewCameUp);
        CHECK(linesStartingWith(record, {"first_frame", "channel_installed"}).empty());
    }
}

// ---- the window in this process ---------------------------------------------------------------

ZentavoValue ofType(ZentavoValueType type)
{
    // The members not set stay zero, so a value that needs only a type is complete as returned.
    ZentavoValue result {};
    result.type = type;
    return result;
}

ZentavoValue boolean(bool value)
{
    ZentavoValue result = ofType(ZENTAVO_VALUE_BOOL);
    result.boolean = value;
    return result;
}

ZentavoValue number(int64_t value)
{
    ZentavoValue result = ofType(ZENTAVO_VALUE_INT);
    result.integer = value;
    return result;
}

ZentavoValue textValue(const char *value)
{
    ZentavoValue result = ofType(ZENTAVO_VALUE_STRING);
    // Only the pointer is stored, so the text must outlive the value; the table passes literals.
    result.string = value;
    return result;
}

// Runs this thread's messages until the condition holds; false when it does not in time.
bool pumpUntil(const std::function<bool()> &condition)
{
    for (int round = 0; round < kWaitRounds; ++round) {
        MSG message;
        // The queue is emptied before the condition is tested, since the first frame comes as a
        // timer message that has to be dispatched here.
        while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
            TranslateMessage(&message);
            DispatchMessageW(&message);
        }
        if (condition())
            return true;
        // Sleeps for up to 50 ms but wakes early when a message arrives.
        MsgWaitForMultipleObjects(0, nullptr, FALSE, kWaitRoundMs, QS_ALLINPUT);
    }
    return false;
}

// The host's window made in this process with the stand-in engine, as Zentavo.exe makes it,
// and shown after the engine's first frame. Calls reach its channels as the library's would.
class WindowUnderTest {
public:
    // If the library does not load, the window stays null; handle() and call() then answer null,
    // and the caller's checks fail.
    WindowUnderTest()
    {
        std::wstring error;
        m_library = EngineLibrary::load(folderOfThisProgram() + L"data\\app.so", error);
        if (!CHECK(m_library))
            return;
        // EngineLibrary has already loaded the file, so it is found by name and needs no further
        // reference. The cast goes by way of void (*)(), which compilers accept between unlike
        // function types without a warning.
        m_invoke = reinterpret_cast<standin::Invoke>(
            reinterpret_cast<void (*)()>(GetProcAddress(GetModuleHandleW(L"app.so"), standin::kInvokeName)));
        m_window = std::make_unique<EngineWindow>(*m_library, EngineProject({}));
        CHECK(m_window->create(L"Zentavo", {10, 10}, {1280, 720}));
        CHECK(pumpUntil([this] { return IsWindowVisible(handle()) != 0; }));
    }
    ~WindowUnderTest()
    {
        // The window goes first: closing it calls into the engine, whose code must still be
        // loaded.
        m_window.reset();
        m_library.reset();
    }

    [[nodiscard]] HWND handle() const { return m_window ? m_window->handle() : nullptr; }
    [[nodiscard]] EngineWindow &window() { return *m_window; }
    [[nodiscard]] HWND view() const { return FindWindowExW(handle(), nullptr, standin::kViewClass, nullptr); }

    const ZentavoMethodReply *call(const char *channel, const char *method, const ZentavoValue &argument)
    {
        return m_invoke ? m_invoke(channel, method, &argument) : nullptr;
    }

private:
    std::unique_ptr<EngineLibrary> m_library;
    standin::Invoke m_invoke = nullptr;
    std::unique_ptr<EngineWindow> m_window;
};

struct WindowShape {
    RECT frame {};
    LONG style = 0;
    WINDOWPLACEMENT placement {sizeof(WINDOWPLACEMENT), 0, 0, {}, {}, {}};
    bool maximised = false;

    explicit WindowShape(HWND window)
    {
        GetWindowRect(window, &frame);
        style = GetWindowLongW(window, GWL_STYLE);
        GetWindowPlacement(window, &placement);
        maximised = IsZoomed(window);
    }
};

RECT monitorArea(HWND window)
{
    MONITORINFO monitor {};
    monitor.cbSize = sizeof(monitor);
    GetMonitorInfoW(MonitorFromWindow(window, MONITOR_DEFAULTTONEAREST), &monitor);
    // The whole monitor and not its work area, which leaves out the taskbar.
    return monitor.rcMonitor;
}

bool succeededWithNull(const ZentavoMethodReply *reply)
{
    // A missing reply is tested first, so a channel without a handler fails the check and is not
    // read through null.
    return reply && reply->kind == ZENTAVO_REPLY_SUCCESS && reply->value.type == ZENTAVO_VALUE_NULL;
}

void fullScreenCoversTheMonitorAndRestoresTheWindow()
{
    struct FullScreenRow {
        const char *name;
        bool maximised;
        std::vector<bool> requests;
    };
    // Requests are made in turn on one window. Entering twice shows that the second request does
    // not save the fullscreen shape as the one to return to; entering and leaving twice shows that
    // the saved state can be used again.
    const FullScreenRow rows[] = {
        {"enter, enter again, leave", false, {true, true, false}},
        {"leave while not in fullscreen", false, {false}},
        {"maximised window", true, {true, false}},
        {"enter and leave twice", false, {true, false, true, false}},
    };
    for (const FullScreenRow &row : rows) {
        check::Row name(row.name);
        WindowUnderTest test;
        const HWND window = test.handle();
        // Maximised before the shape is taken, so leaving fullscreen has to bring back a maximised
        // window.
        if (row.maximised)
            ShowWindow(window, SW_MAXIMIZE);
        const WindowShape before(window);
        CHECK_EQ(before.maximised, row.maximised);
        const RECT monitor = monitorArea(window);

        for (bool request : row.requests) {
            CHECK(succeededWithNull(test.call("com.zentavo.app/window", "setFullScreen", boolean(request))));
            const WindowShape now(window);
            if (request) {
                CHECK_EQ(now.frame, monitor);
                // Only the frame and title bits may go; the rest of the style stays as it was.
                CHECK_EQ(now.style, before.style & ~LONG(WS_OVERLAPPEDWINDOW));
            } else {
                CHECK_EQ(now.frame, before.frame);
                CHECK_EQ(now.style, before.style);
                CHECK_EQ(now.maximised, row.maximised);
                // For the maximised row this shows that the size it would be restored to has also
                // survived.
                CHECK_EQ(now.placement.rcNormalPosition, before.placement.rcNormalPosition);
            }
        }
    }
}

void channelsRefuseWhatTheyDoNotKnow()
{
    struct BadRow {
        const char *name;
        const char *channel;
        const char *method;
        ZentavoValue argument;
        ZentavoReplyKind kind;
    };
    // A known method with anything but a bool gives an error, and the number 1 and the text "true"
    // are not converted. An unknown name is not implemented even with a valid bool. Names are
    // matched by case and belong to one channel: hardwareId is refused on the window channel.
    const BadRow rows[] = {
        {"the number 1", "com.zentavo.app/window", "setFullScreen", number(1), ZENTAVO_REPLY_ERROR},
        {"no argument", "com.zentavo.app/window", "setFullScreen", ofType(ZENTAVO_VALUE_NULL), ZENTAVO_REPLY_ERROR},
        {"text", "com.zentavo.app/window", "setFullScreen", textValue("true"), ZENTAVO_REPLY_ERROR},
        {"a list", "com.zentavo.app/window", "setFullScreen", ofType(ZENTAVO_VALUE_OTHER), ZENTAVO_REPLY_ERROR},
        {"method in other case", "com.zentavo.app/window", "setFullscreen", boolean(true),
            ZENTAVO_REPLY_NOT_IMPLEMENTED},
        {"other window method", "com.zentavo.app/window", "hardwareId", boolean(true), ZENTAVO_REPLY_NOT_IMPLEMENTED},
        {"other device method", "com.zentavo.app/device", "hardwareID", ofType(ZENTAVO_VALUE_NULL),
            ZENTAVO_REPLY_NOT_IMPLEMENTED},
    };
    // One window serves all rows, so a change made by any bad request would still show in the rows
    // after it.
    WindowUnderTest test;
    const WindowShape before(test.handle());
    for (const BadRow &row : rows) {
        check::Row name(row.name);
        const ZentavoMethodReply *reply = test.call(row.channel, row.method, row.argument);
        // Null means that no handler is installed. A handler that gave no reply would fail the
        // kind check below.
        if (!CHECK(reply))
            continue;
        CHECK_EQ(reply->kind, row.kind);
        if (row.kind == ZENTAVO_REPLY_ERROR) {
            CHECK_EQ(std::string(reply->error_code), "bad-args");
            CHECK_EQ(std::string(reply->error_message), "Expected a bool.");
            CHECK_EQ(reply->error_details.type, ZENTAVO_VALUE_NULL);
        }
        const WindowShape now(test.handle());
        CHECK_EQ(now.frame, before.frame);
        CHECK_EQ(now.style, before.style);
    }
    // None of it left the window thinking it is in fullscreen: leaving changes nothing.
    CHECK(succeededWithNull(test.call("com.zentavo.app/window", "setFullScreen", boolean(false))));
    CHECK_EQ(WindowShape(test.handle()).frame, before.frame);
}

std::wstring upper(std::wstring text)
{
    for (wchar_t &c : text)
        c = static_cast<wchar_t>(towupper(c));
    return text;
}

void hardwareIdHashesTheMachineGuid()
{
    enum class Stored { text, number, nothing };
    struct GuidRow {
        const char *name;
        Stored stored;
        std::wstring guid;
        // Empty when the machine has no usable GUID; the call must then still succeed, with a null
        // value and not an error.
        std::optional<std::string> id;
    };
    const std::wstring guid = TEST_MACHINE_GUID;
    // Upper and lower case must give the same id. The lengths test the limit: 32 characters are
    // accepted and 31 are not. The row that is not ASCII keeps the full length, so the character
    // alone causes the refusal.
    const GuidRow rows[] = {
        {"lower-case GUID", Stored::text, guid, TEST_EXPECTED_ID},
        {"upper-case GUID", Stored::text, upper(guid), TEST_EXPECTED_ID},
        {"braces are kept", Stored::text, L"{" + guid + L"}", TEST_EXPECTED_BRACED_ID},
        {"32 characters", Stored::text, L"D5F3C2A18B4E4F6A9C7D2E1B0A9F8E7D", TEST_EXPECTED_SHORT_ID},
        {"31 characters", Stored::text, L"d5f3c2a18b4e4f6a9c7d2e1b0a9f8e7", std::nullopt},
        {"not ASCII", Stored::text, guid.substr(0, guid.size() - 1) + L"\u00e9", std::nullopt},
        {"longer than the buffer", Stored::text, std::wstring(128, L'a'), std::nullopt},
        {"missing", Stored::nothing, {}, std::nullopt},
        {"a number, not text", Stored::number, {}, std::nullopt},
    };
    // Uses the 64-bit view of the registry, whether this program has 32 or 64 bits. Restored after
    // the window is gone, because it is declared first.
    RegistryValue machineGuid(HKEY_LOCAL_MACHINE, kCryptographyKey, L"MachineGuid", KEY_WOW64_64KEY);
    // The window stays up while the value changes, so the host has to read the registry on each
    // request and not keep its first answer.
    WindowUnderTest test;
    for (const GuidRow &row : rows) {
        check::Row name(row.name);
        switch (row.stored) {
        case Stored::text: CHECK(machineGuid.setText(row.guid)); break;
        case Stored::number: CHECK(machineGuid.setNumber(1234)); break;
        case Stored::nothing: CHECK(machineGuid.remove()); break;
        }
        // Any argument is ignored, and every call gives the same answer.
        for (const ZentavoValue &argument : {ofType(ZENTAVO_VALUE_NULL), boolean(true)}) {
            const ZentavoMethodReply *reply = test.call("com.zentavo.app/device", "hardwareId", argument);
            // The second check is skipped when the first fails, so a null reply is not read.
            if (!CHECK(reply) || !CHECK_EQ(reply->kind, ZENTAVO_REPLY_SUCCESS))
                continue;
            if (row.id) {
                CHECK_EQ(reply->value.type, ZENTAVO_VALUE_STRING);
                if (reply->value.type == ZENTAVO_VALUE_STRING)
                    CHECK_EQ(std::string(reply->value.string), *row.id);
            } else {
                CHECK_EQ(reply->value.type, ZENTAVO_VALUE_NULL);
            }
        }
    }
}

void titleBarFollowsTheAppMode()
{
    enum class Stored { number, text, nothing };
    struct ThemeRow {
        const char *name;
        Stored stored;
        DWORD value;
        std::optional<bool> dark;
    };
    // The setting asks for light apps, so 0 means dark. A missing value or one of the wrong type
    // gives no answer at all, which is not the same as light.
    const ThemeRow rows[] = {
        {"dark apps", Stored::number, 0, true},
        {"light apps", Stored::number, 1, false},
        {"missing", Stored::nothing, 0, std::nullopt},
        {"text, not a number", Stored::text, 0, std::nullopt},
    };
    RegistryValue appsUseLightTheme(HKEY_CURRENT_USER, kPersonalizeKey, L"AppsUseLightTheme");
    for (const ThemeRow &row : rows) {
        check::Row name(row.name);
        switch (row.stored) {
        case Stored::number: CHECK(appsUseLightTheme.setNumber(row.value)); break;
        // The text "0" would mean dark if it were converted, so this shows that the type is
        // checked.
        case Stored::text: CHECK(appsUseLightTheme.setText(L"0")); break;
        case Stored::nothing: CHECK(appsUseLightTheme.remove()); break;
        }
        // Checked apart from the value, because value_or(false) makes "no answer" look like light.
        CHECK_EQ(darkTitleBarWanted().has_value(), row.dark.has_value());
        CHECK_EQ(darkTitleBarWanted().value_or(false), row.dark.value_or(false));
    }
}

void windowClassAndMessages()
{
    WNDCLASSEXW info {};
    info.cbSize = sizeof(info);
    {
        WindowUnderTest test;
        const HWND window = test.handle();
        CHECK(GetClassInfoExW(GetModuleHandleW(nullptr), Win32Window::kClassName, &info));
        CHECK_EQ(info.style, UINT(CS_HREDRAW | CS_VREDRAW));
        CHECK(info.hCursor == LoadCursorW(nullptr, IDC_ARROW));
        CHECK(info.hIcon != nullptr);
        CHECK(info.hbrBackground == nullptr);
        CHECK(info.lpszMenuName == nullptr);
        CHECK_EQ(info.cbClsExtra + info.cbWndExtra, 0);

        // Moved to a monitor of another scale: the window takes the rectangle the system proposes.
        RECT proposed {30, 40, 30 + 1600, 40 + 900};
        SendMessageW(window, WM_DPICHANGED, MAKEWPARAM(120, 120), reinterpret_cast<LPARAM>(&proposed));
        RECT frame {};
        GetWindowRect(window, &frame);
        CHECK_EQ(frame, proposed);
        CHECK(viewCoversClientArea(window));

        // Activated: the keyboard focus goes to the interface.
        SetFocus(nullptr);
        SendMessageW(window, WM_ACTIVATE, WA_ACTIVE, 0);
        CHECK(GetFocus() == test.view());

        // Closed with quit-on-close: the message loop is told to end with 0.
        test.window().setQuitOnClose(true);
        DestroyWindow(window);
        CHECK(test.handle() == nullptr);
        MSG quit {};
        CHECK(PeekMessageW(&quit, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE));
        CHECK_EQ(quit.wParam, WPARAM(0));
    }
    // The class goes with the last window object.
    CHECK(!GetClassInfoExW(GetModuleHandleW(nullptr), Win32Window::kClassName, &info));
}

// ---- resources of the executable --------------------------------------------------------------

std::string versionText(const std::vector<BYTE> &block, const wchar_t *name)
{
    void *value = nullptr;
    UINT length = 0;
    // The language block must be named as in the executable's version resource; otherwise the
    // query finds nothing and the result is empty.
    const std::wstring path = std::wstring(L"\\StringFileInfo\\040904e4\\") + name;
    if (!VerQueryValueW(block.data(), path.c_str(), &value, &length) || length == 0)
        return {};
    // The length counts the terminating zero, so "Zentavo" is reported as 8 and read as 7.
    // Narrowing each character afterwards is right for ASCII text.
    std::wstring wide(static_cast<const wchar_t *>(value), length - 1);
    return std::string(wide.begin(), wide.end());
}

void executableCarriesIconManifestAndVersion()
{
    const std::wstring executable = folderOfThisProgram() + L"Zentavo.exe";
    // The size is 0 when the file or its version resource is missing, which leaves the block empty
    // and fails the next check.
    std::vector<BYTE> block(GetFileVersionInfoSizeW(executable.c_str(), nullptr));
    CHECK(!block.empty());
    CHECK(GetFileVersionInfoW(executable.c_str(), 0, static_cast<DWORD>(block.size()), block.data()));
    const std::string version = std::string(TEST_VERSION) + "+" + TEST_BUILD_NUMBER;
    CHECK_EQ(versionText(block, L"FileVersion"), version);
    CHECK_EQ(versionText(block, L"ProductVersion"), version);
    CHECK_EQ(versionText(block, L"ProductName"), "Zentavo");
    CHECK_EQ(versionText(block, L"InternalName"), "Zentavo");

    VS_FIXEDFILEINFO *fixed = nullptr;
    UINT length = 0;
    // The pointer leads into the block, so it is used only while the block lives and only if the
    // query succeeded.
    if (CHECK(VerQueryValueW(block.data(), L"\\", reinterpret_cast<void **>(&fixed), &length))) {
        unsigned major = 0, minor = 0, patch = 0;
        std::sscanf(TEST_VERSION, "%u.%u.%u", &major, &minor, &patch);
        const unsigned build = static_cast<unsigned>(std::stoul(TEST_BUILD_NUMBER));
        // Each half holds two numbers of 16 bits. For version 1.2.3 with build 45 the upper one is
        // 0x00010002 and the lower one 0x0003002D.
        CHECK_EQ(fixed->dwFileVersionMS, DWORD(major << 16 | minor));
        CHECK_EQ(fixed->dwFileVersionLS, DWORD(patch << 16 | build));
        CHECK_EQ(fixed->dwProductVersionMS, fixed->dwFileVersionMS);
        CHECK_EQ(fixed->dwProductVersionLS, fixed->dwFileVersionLS);
    }

    // Mapped as data only: none of the program's code runs, yet its resources can be looked up.
    HMODULE image = LoadLibraryExW(executable.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
    if (!CHECK(image))
        return;
    CHECK(FindResourceW(image, MAKEINTRESOURCEW(101), RT_GROUP_ICON));
    CHECK(LoadImageW(image, MAKEINTRESOURCEW(101), IMAGE_ICON, 32, 32, 0));
    std::string manifest;
    // The text has no terminating zero, so its size is asked for. It is copied because the
    // resource's memory belongs to the image freed below. Without a manifest the string stays
    // empty and the declarations fail as well.
    if (HRSRC resource = FindResourceW(image, MAKEINTRESOURCEW(1), RT_MANIFEST); CHECK(resource))
        manifest.assign(static_cast<const char *>(LockResource(LoadResource(image, resource))),
            SizeofResource(image, resource));
    for (const char *declaration : {"level=\"asInvoker\"", ">PerMonitorV2<",
             "Id=\"{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}\""}) {
        check::Row name(declaration);
        // A plain text search, so quotes and spelling in the manifest have to match exactly.
        CHECK(manifest.find(declaration) != std::string::npos);
    }
    FreeLibrary(image);
}

// The map is sorted, so the usage text lists the groups by name. A new group needs only an entry
// here to be run.
const std::map<std::string, std::function<void()>> kGroups {
    {"startup", startsHiddenAtTheMonitorsScaleAndShowsOnTheFirstFrame},
    {"arguments", argumentsArriveAsUtf8WithoutTheProgramPath},
    {"failed_start", aFailedStartEndsWithOneAndShowsNoWindow},
    {"fullscreen", fullScreenCoversTheMonitorAndRestoresTheWindow},
    {"bad_requests", channelsRefuseWhatTheyDoNotKnow},
    {"hardware_id", hardwareIdHashesTheMachineGuid},
    {"theme", titleBarFollowsTheAppMode},
    {"window", windowClassAndMessages},
    {"resources", executableCarriesIconManifestAndVersion},
};

} // namespace

int main(int argc, char **argv)
{
    // The argument is looked at only when there is exactly one; anything else is treated like an
    // unknown group.
    const auto group = argc == 2 ? kGroups.find(argv[1]) : kGroups.end();
    if (group == kGroups.end()) {
        std::printf("usage: tst_win32host GROUP, GROUP one of:");
        for (const auto &[name, run] : kGroups)
            std::printf(" %s", name.c_str());
        std::printf("\n");
        // A wrong call ends with 2, so it can be told from failed checks, which end with 1.
        return 2;
    }
    group->second();
    std::printf("%s: %s\n", group->first.c_str(), check::failures ? "FAILED" : "passed");
    return check::failures ? 1 : 0;
}
