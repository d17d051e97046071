// The drop window for Windows: a picture to drop image files on, the flags to
// trace them with, and a progress bar that runs while the tracer works.
// windows.h first: the other two build on its types.
#include <windows.h>

#include <commctrl.h>
#include <shellapi.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "child_process.h"
#include "drop_picture.h"
#include "launcher_rules.h"
#include "platform/wide_text.h"

namespace arvelin::gui {

namespace {

using detail::narrow;
using detail::widen;

constexpr wchar_t kWindowClass[] = L"arvelin_gui";
constexpr wchar_t kTitle[] = L"arvelin_gui";

// The window styles that make it resizable and give it a maximise button.
constexpr LONG kResizeStyles = WS_MAXIMIZEBOX | WS_THICKFRAME;  // 0x50000

// Given to runTracer as the message that reports its end; windowProc answers it with finishRun.
// Numbers from WM_APP up do not clash with the system's own messages.
constexpr UINT kTracerDone = WM_APP + 1;
constexpr UINT kTestDrop = WM_APP + 2;
constexpr UINT_PTR kScreenshotTimer = 1;

// Test hooks, read from the environment: paths (separated by '|', which no
// Windows file name holds) handled as if dropped once the window shows, and a
// file the window's picture is saved to, as a BMP, before it closes itself
// after the first run.
constexpr wchar_t kTestDropVariable[] = L"ARVELIN_GUI_TEST_DROP";
constexpr wchar_t kTestScreenshotVariable[] = L"ARVELIN_GUI_TEST_SCREENSHOT";

// Layout in 96-DPI units, top to bottom. The label has room for the faithful
// mode's third line from the start, so that typing -F moves nothing; the
// status line under the bar, for two lines.
constexpr int kMargin = 8;
constexpr int kHintHeight = 50;
constexpr int kEditHeight = 24;
constexpr int kBarHeight = 18;
constexpr int kStatusHeight = 32;
constexpr int kSpacing = 6;

// The handles and scale that run, windowProc and the helpers share. The handles are null until run
// has created the window and its controls, so helpers that send messages to them belong after that
// point.
struct Window {
  HWND hwnd = nullptr;
  HWND hint = nullptr;
  HWND flags = nullptr;
  HWND bar = nullptr;
  HWND status = nullptr;
  HFONT font = nullptr;
  // Scale of the window, where 96 is 100% and 144 is 150%. It has to be up to date before
  // applyFont and layout run, since both compute from it.
  int dpi = 96;
  // Where the test picture goes. Empty means no screenshot timer is started, so the window stays
  // open after a run.
  std::wstring screenshot;
};

Window g_window;

// The first call returns the size with the terminating null, the second the length without it: the
// value "a|b" gives 4, then 3, and the resize drops the null. An unset variable and an empty one
// both come back as an empty string.
std::wstring environment(const wchar_t* name) {
  const DWORD n = GetEnvironmentVariableW(name, nullptr, 0);
  if (n == 0) return {};
  std::wstring value(n, L'\0');
  value.resize(GetEnvironmentVariableW(name, value.data(), n));
  return value;
}

// Turns 96-DPI units into pixels, rounded to the nearest: 50 units at 144 DPI are 75 pixels.
int scaled(int v) {
  return MulDiv(v, g_window.dpi, 96);
}

// A file that cannot be opened or read gives the default flags. A readable one is left to
// flagsFromConfig, which may return an empty text, and that is kept as the user's choice. Binary
// mode hands over the bytes without line-end translation.
std::string loadConfig() {
  std::ifstream in(kConfigFile, std::ios::binary);
  if (!in) return kDefaultFlags;
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return kDefaultFlags;
  return flagsFromConfig(bytes);
}

// Replaces the whole file, so the flags are the one setting that is carried over to the next
// start.
void saveConfig(const std::string& flags) {
  std::ofstream(kConfigFile, std::ios::binary | std::ios::trunc) << encodeConfig(flags);
}

// The buffer has one place more than the reported length for the terminating null. GetWindowTextW
// then returns the count really copied, without the null, and the string is cut to that.
std::wstring flagsText() {
  std::wstring text(static_cast<std::size_t>(GetWindowTextLengthW(g_window.flags)) + 1, L'\0');
  text.resize(static_cast<std::size_t>(
      GetWindowTextW(g_window.flags, text.data(), static_cast<int>(text.size()))));
  return text;
}

// In 96-DPI units, not pixels: the picture's height plus 156 for the gaps, the four controls and
// the bottom margin. Callers scale the result.
int clientHeight() {
  return kPictureHeight + kSpacing + kHintHeight + kSpacing + kEditHeight + kSpacing + kBarHeight +
         kSpacing + kStatusHeight + kMargin;
}

// Stacks the controls under the picture in the order clientHeight adds them up. A new row has to
// go into both, or the last control falls outside the window.
void layout() {
  int y = scaled(kPictureHeight + kSpacing);
  const int x = scaled(kMargin);
  const int w = scaled(kPictureWidth - 2 * kMargin);
  MoveWindow(g_window.hint, x, y, w, scaled(kHintHeight), TRUE);
  y += scaled(kHintHeight + kSpacing);
  MoveWindow(g_window.flags, x, y, w, scaled(kEditHeight), TRUE);
  y += scaled(kEditHeight + kSpacing);
  MoveWindow(g_window.bar, x, y, w, scaled(kBarHeight), TRUE);
  y += scaled(kBarHeight + kSpacing);
  MoveWindow(g_window.status, x, y, w, scaled(kStatusHeight), TRUE);
}

void applyFont() {
  if (g_window.font != nullptr) DeleteObject(g_window.font);
  LOGFONTW font{};
  // Nine points in pixels: 12 at 96 DPI, 18 at 144. The minus sign asks for that character height
  // rather than the height of the whole cell.
  font.lfHeight = -MulDiv(9, g_window.dpi, 72);
  font.lfWeight = FW_NORMAL;
  lstrcpynW(font.lfFaceName, L"Segoe UI", LF_FACESIZE);
  g_window.font = CreateFontIndirectW(&font);
  for (HWND control : {g_window.hint, g_window.flags, g_window.status}) {
    SendMessageW(control, WM_SETFONT, reinterpret_cast<WPARAM>(g_window.font), TRUE);
  }
}

// The bar scrolls only while it has the PBS_MARQUEE style, so the style is changed before the
// message that starts or stops the movement.
void setMarquee(bool on) {
  LONG_PTR style = GetWindowLongPtrW(g_window.bar, GWL_STYLE);
  style = on ? (style | PBS_MARQUEE) : (style & ~static_cast<LONG_PTR>(PBS_MARQUEE));
  SetWindowLongPtrW(g_window.bar, GWL_STYLE, style);
  SendMessageW(g_window.bar, PBM_SETMARQUEE, on ? TRUE : FALSE, 0);
}

// Runs the typed text through the same splitting and reading as handleDrop, so the label and the
// drop agree on whether -F is in force. It sets just the label, so a call from EN_CHANGE does not
// set off another EN_CHANGE.
void showHint() {
  SetWindowTextW(g_window.hint,
                 widen(hintText(readFlags(splitFlags(narrow(flagsText()))))).c_str());
}

// Accepted files in drop order go to the tracer after the flags; a drop with
// none accepted changes nothing. Flags ending in a flag that waits for its
// value would make the first dropped file that value (with -o, an image
// overwritten by another's drawing): they run nothing, and the status line
// says why.
bool handleDrop(const std::vector<std::wstring>& dropped) {
  // The flags are taken from the box at the moment of the drop, so an edit counts at once, without
  // being saved first.
  const std::vector<std::string> flags = splitFlags(narrow(flagsText()));
  const FlagReading reading = readFlags(flags);
  const std::string refusal = danglingFlagNote(reading);
  if (!refusal.empty()) {
    SetWindowTextW(g_window.status, widen(refusal).c_str());
    return false;
  }
  std::vector<std::wstring> accepted;
  for (const std::wstring& path : dropped) {
    // The rule follows the flags just read: with -F a 24-bit BMP is accepted, without it the same
    // file is left out.
    if (isTraceableImage(std::filesystem::path(path), reading.imageRule()))
      accepted.push_back(path);
  }
  SetWindowTextW(g_window.status, L"");  // the flags are fine now
  if (accepted.empty()) return false;
  std::vector<std::wstring> args;
  for (const std::string& flag : flags) args.push_back(widen(flag));
  args.insert(args.end(), accepted.begin(), accepted.end());

  // Clears the 100 that finishRun left from an earlier run before the bar starts to move.
  SendMessageW(g_window.bar, PBM_SETPOS, 0, 0);
  setMarquee(true);
  runTracer(g_window.hwnd, kTracerDone, args);
  // True tells the caller that a run was started and that finishRun will follow from its end
  // message; after false nothing more happens by itself.
  return true;
}

// The marquee has to go first: the position 100, a full bar, shows only in the normal style.
void finishRun() {
  setMarquee(false);
  SendMessageW(g_window.bar, PBM_SETPOS, 100, 0);
  if (!g_window.screenshot.empty()) SetTimer(g_window.hwnd, kScreenshotTimer, 500, nullptr);
}

// Saves the window's client area as a 24-bit BMP.
void saveScreenshot(const std::wstring& path) {
  RECT client{};
  GetClientRect(g_window.hwnd, &client);
  const int w = client.right, h = client.bottom;
  HDC window = GetDC(g_window.hwnd);
  HDC memory = CreateCompatibleDC(window);
  BITMAPINFO info{};
  info.bmiHeader.biSize = sizeof info.bmiHeader;
  info.bmiHeader.biWidth = w;
  info.bmiHeader.biHeight = h;  // bottom-up, as BMP files store rows
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 24;
  info.bmiHeader.biCompression = BI_RGB;
  void* bits = nullptr;
  HBITMAP dib = CreateDIBSection(window, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
  HGDIOBJ old = SelectObject(memory, dib);
  // What the screen shows, the controls included.
  BitBlt(memory, 0, 0, w, h, window, 0, 0, SRCCOPY);
  // GDI may hold drawing calls back in a batch. The pixels are read straight from memory below, so
  // the copy must be complete by then.
  GdiFlush();
  // BMP rows are padded to a multiple of four bytes: a width of 101 takes 303 bytes of pixels and
  // a stride of 304.
  const DWORD stride = static_cast<DWORD>((w * 3 + 3) & ~3);
  const DWORD size = stride * static_cast<DWORD>(h);
  BITMAPFILEHEADER file{};
  file.bfType = 0x4D42;
  // The pixels follow both headers directly, 14 and 40 bytes, so they start at byte 54; 24-bit
  // images need no palette in between.
  file.bfOffBits = sizeof file + sizeof info.bmiHeader;
  file.bfSize = file.bfOffBits + size;
  info.bmiHeader.biSizeImage = size;
  std::ofstream out(std::filesystem::path(path), std::ios::binary);
  out.write(reinterpret_cast<const char*>(&file), sizeof file);
  out.write(reinterpret_cast<const char*>(&info.bmiHeader), sizeof info.bmiHeader);
  out.write(static_cast<const char*>(bits), size);
  // A bitmap cannot be deleted while it is selected into a device context, so the old one is put
  // back first.
  SelectObject(memory, old);
  DeleteObject(dib);
  DeleteDC(memory);
  ReleaseDC(g_window.hwnd, window);
}

// Empty pieces are skipped: "a.png||b.bmp" gives two paths. After a trailing '|', start equals the
// list's size, which substr still allows, and the empty rest ends the loop.
std::vector<std::wstring> testDropPaths() {
  std::vector<std::wstring> paths;
  const std::wstring list = environment(kTestDropVariable);
  std::size_t start = 0;
  while (start <= list.size() && !list.empty()) {
    const std::size_t end = list.find(L'|', start);
    const std::wstring piece =
        list.substr(start, end == std::wstring::npos ? std::wstring::npos : end - start);
    if (!piece.empty()) paths.push_back(piece);
    if (end == std::wstring::npos) break;
    start = end + 1;
  }
  return paths;
}

LRESULT CALLBACK windowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_PAINT: {
      PAINTSTRUCT paint;
      // BeginPaint also marks the area as painted; without it Windows would go on sending
      // WM_PAINT.
      HDC dc = BeginPaint(hwnd, &paint);
      paintDropPicture(dc, 0, 0, g_window.dpi);
      EndPaint(hwnd, &paint);
      return 0;
    }
    case WM_DROPFILES: {
      HDROP drop = reinterpret_cast<HDROP>(wParam);
      std::vector<std::wstring> paths;
      // The index 0xFFFFFFFF asks for the number of files instead of a name.
      const UINT count = DragQueryFileW(drop, 0xFFFFFFFF, nullptr, 0);
      for (UINT i = 0; i < count; ++i) {
        // With no buffer the call returns the length without the terminating null, hence the extra
        // place, which the resize below removes again.
        std::wstring path(DragQueryFileW(drop, i, nullptr, 0) + 1, L'\0');
        path.resize(DragQueryFileW(drop, i, path.data(), static_cast<UINT>(path.size())));
        paths.push_back(std::move(path));
      }
      // The paths are copies by now, so the drop handle can be released before the files are
      // looked at.
      DragFinish(drop);
      handleDrop(paths);
      return 0;
    }
    case kTestDrop:
      // When no run was started, no kTracerDone will arrive to set the timer, so it is set here.
      // Otherwise the window would wait for its screenshot forever.
      if (!handleDrop(testDropPaths()) && !g_window.screenshot.empty()) {
        SetTimer(hwnd, kScreenshotTimer, 500, nullptr);
      }
      return 0;
    case kTracerDone:
      finishRun();
      return 0;
    case WM_COMMAND:
      // For a notification lParam holds the control's handle, which tells the flags box from other
      // senders.
      if (reinterpret_cast<HWND>(lParam) == g_window.flags && HIWORD(wParam) == EN_CHANGE) {
        showHint();
        return 0;
      }
      return DefWindowProcW(hwnd, message, wParam, lParam);
    case WM_TIMER:
      if (wParam == kScreenshotTimer) {
        // Windows timers repeat until they are killed; this one is to save a single picture.
        KillTimer(hwnd, kScreenshotTimer);
        saveScreenshot(g_window.screenshot);
        // Leaves through WM_CLOSE like a user's click, so the flags are saved on this way out too.
        PostMessageW(hwnd, WM_CLOSE, 0, 0);
      }
      return 0;
    case WM_DPICHANGED: {
      // The new scale is stored first because the font and the layout below are computed from it.
      // The suggested rectangle already has the outer size for the new scale.
      g_window.dpi = HIWORD(wParam);
      const RECT* suggested = reinterpret_cast<const RECT*>(lParam);
      SetWindowPos(hwnd, nullptr, suggested->left, suggested->top,
                   suggested->right - suggested->left, suggested->bottom - suggested->top,
                   SWP_NOZORDER | SWP_NOACTIVATE);
      applyFont();
      layout();
      InvalidateRect(hwnd, nullptr, TRUE);
      return 0;
    }
    case WM_CLOSE:
      // The text must be read before DestroyWindow, which destroys the flags box along with its
      // parent.
      saveConfig(narrow(flagsText()));
      DestroyWindow(hwnd);
      return 0;
    case WM_DESTROY:
      // Makes GetMessageW return 0, which ends the loop in run.
      PostQuitMessage(0);
      return 0;
    default:
      return DefWindowProcW(hwnd, message, wParam, lParam);
  }
}

// FormatMessageW allocates the text itself, so it is released with LocalFree. System messages end
// in a line break, which is trimmed so that the caller can place the text in a line of its own.
std::wstring lastErrorText() {
  wchar_t* text = nullptr;
  FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, GetLastError(), 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  std::wstring out = text != nullptr ? text : L"unknown error";
  if (text != nullptr) LocalFree(text);
  while (!out.empty() && (out.back() == L'\n' || out.back() == L'\r' || out.back() == L' '))
    out.pop_back();
  return out;
}

int failCreation() {
  const std::string report = "Window creation failed: " + narrow(lastErrorText()) + "\n";
  DWORD written = 0;
  HANDLE err = GetStdHandle(STD_ERROR_HANDLE);
  // A program with a window often has no standard error at all; the report is then dropped and
  // just the exit code 1 tells of the failure.
  if (err != nullptr && err != INVALID_HANDLE_VALUE) {
    WriteFile(err, report.data(), static_cast<DWORD>(report.size()), &written, nullptr);
  }
  return 1;
}

int run(HINSTANCE instance, int show) {
  // Registers the progress bar's class, without which its CreateWindowExW call below would fail.
  INITCOMMONCONTROLSEX controls{sizeof controls, ICC_PROGRESS_CLASS | ICC_STANDARD_CLASSES};
  InitCommonControlsEx(&controls);
  const std::string flags = loadConfig();
  g_window.screenshot = environment(kTestScreenshotVariable);

  WNDCLASSEXW cls{};
  cls.cbSize = sizeof cls;
  cls.lpfnWndProc = windowProc;
  cls.hInstance = instance;
  cls.hIcon = LoadIconW(instance, MAKEINTRESOURCEW(1));
  cls.hIconSm = static_cast<HICON>(LoadImageW(instance, MAKEINTRESOURCEW(1), IMAGE_ICON,
                                              GetSystemMetrics(SM_CXSMICON),
                                              GetSystemMetrics(SM_CYSMICON), 0));
  cls.hCursor = LoadCursorW(nullptr, MAKEINTRESOURCEW(32512));  // IDC_ARROW
  // A system colour is passed as a brush by adding one to its index.
  cls.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
  cls.lpszClassName = kWindowClass;
  if (RegisterClassExW(&cls) == 0) return failCreation();

  const DWORD style = WS_OVERLAPPEDWINDOW;
  // The size given here is provisional and unscaled: the DPI is known once the window exists on a
  // monitor. The final size is set further down, before the window is shown.
  HWND hwnd =
      CreateWindowExW(WS_EX_ACCEPTFILES, kWindowClass, kTitle, style, CW_USEDEFAULT, CW_USEDEFAULT,
                      kPictureWidth, clientHeight(), nullptr, nullptr, instance, nullptr);
  if (hwnd == nullptr) return failCreation();
  g_window.hwnd = hwnd;
  g_window.dpi = static_cast<int>(GetDpiForWindow(hwnd));

  g_window.hint = CreateWindowExW(0, L"STATIC", L"", WS_CHILD | WS_VISIBLE | SS_LEFT, 0, 0, 0, 0,
                                  hwnd, nullptr, instance, nullptr);
  g_window.flags = CreateWindowExW(WS_EX_CLIENTEDGE, L"EDIT", widen(flags).c_str(),
                                   WS_CHILD | WS_VISIBLE | WS_TABSTOP | ES_AUTOHSCROLL, 0, 0, 0, 0,
                                   hwnd, nullptr, instance, nullptr);
  g_window.bar = CreateWindowExW(0, PROGRESS_CLASSW, nullptr, WS_CHILD | WS_VISIBLE, 0, 0, 0, 0,
                                 hwnd, nullptr, instance, nullptr);
  // No prefix: an '&' in typed flags is shown, not taken for a shortcut.
  g_window.status =
      CreateWindowExW(0, L"STATIC", L"", WS_CHILD | WS_VISIBLE | SS_LEFT | SS_NOPREFIX, 0, 0, 0, 0,
                      hwnd, nullptr, instance, nullptr);
  if (g_window.hint == nullptr || g_window.flags == nullptr || g_window.bar == nullptr ||
      g_window.status == nullptr)
    return failCreation();
  // Fills the label for the loaded flags; from here on EN_CHANGE keeps it up to date.
  showHint();
  applyFont();
  layout();

  // A fixed size: no resizing border and no maximise button. The client area
  // holds the picture and the three controls at the window's scale.
  SetWindowLongW(hwnd, GWL_STYLE, GetWindowLongW(hwnd, GWL_STYLE) & ~kResizeStyles);
  // The wanted client area, grown below to the outer size for the style now in force. The style
  // therefore has to be changed before this, since the resizing border counts in the frame.
  RECT frame{0, 0, scaled(kPictureWidth), scaled(clientHeight())};
  AdjustWindowRectExForDpi(&frame, static_cast<DWORD>(GetWindowLongW(hwnd, GWL_STYLE)), FALSE,
                           WS_EX_ACCEPTFILES, static_cast<UINT>(g_window.dpi));
  // SWP_FRAMECHANGED makes Windows apply the changed style to the frame, which it otherwise keeps
  // cached.
  SetWindowPos(hwnd, nullptr, 0, 0, frame.right - frame.left, frame.bottom - frame.top,
               SWP_NOMOVE | SWP_NOZORDER | SWP_FRAMECHANGED);
  ShowWindow(hwnd, show);
  UpdateWindow(hwnd);
  // Posted rather than called, so it is handled in the message loop. With a screenshot path but no
  // files, the drop is empty and the picture shows the idle window.
  if (!environment(kTestDropVariable).empty() || !g_window.screenshot.empty()) {
    PostMessageW(hwnd, kTestDrop, 0, 0);
  }

  MSG msg;
  // GetMessageW returns 0 for WM_QUIT and -1 on an error, so the test for more than 0 ends the
  // loop in both cases.
  while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
    // Handles keys such as Tab as a dialog would; a message it has dealt with must not be
    // dispatched again.
    if (!IsDialogMessageW(hwnd, &msg)) {
      TranslateMessage(&msg);
      DispatchMessageW(&msg);
    }
  }
  return 0;
}

}  // namespace

}  // namespace arvelin::gui

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR, int show) {
  return arvelin::gui::run(instance, show);
}
