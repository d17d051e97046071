/*
 * Paints a picture in one pass, back to front: grey field, frame of dots, then three lines of
 * text. Sizes are written in 96-DPI pixels and pass through one scaling helper, so the parts keep
 * their proportions.
 */
#include "drop_picture.h"

namespace arvelin::gui {

namespace {

// MulDiv rounds to the nearest pixel: at 144 DPI, 6 becomes 9.
int scaled(int v, int dpi) {
  return MulDiv(v, dpi, 96);
}

void drawLine(HDC dc, const wchar_t* text, RECT box, int pointSize, bool bold, int dpi) {
  LOGFONTW font{};
  // A negative height asks for the character height without internal leading: 13 points at 96 DPI
  // give -17.
  font.lfHeight = -MulDiv(pointSize, dpi, 72);
  font.lfWeight = bold ? FW_BOLD : FW_NORMAL;
  font.lfQuality = CLEARTYPE_QUALITY;
  lstrcpynW(font.lfFaceName, L"Segoe UI", LF_FACESIZE);
  HFONT handle = CreateFontIndirectW(&font);
  HGDIOBJ old = SelectObject(dc, handle);
  DrawTextW(dc, text, -1, &box, DT_CENTER | DT_VCENTER | DT_SINGLELINE | DT_NOPREFIX);
  // The font must leave the DC before it can be deleted.
  SelectObject(dc, old);
  DeleteObject(handle);
}

}  // namespace

void paintDropPicture(HDC dc, int left, int top, int dpi) {
  const int w = scaled(kPictureWidth, dpi);
  const int h = scaled(kPictureHeight, dpi);
  RECT field{left, top, left + w, top + h};
  HBRUSH grey = CreateSolidBrush(RGB(128, 128, 128));
  FillRect(dc, &field, grey);
  DeleteObject(grey);

  // The dotted frame: square dots with gaps of the same size, a few pixels in.
  HBRUSH green = CreateSolidBrush(RGB(0, 255, 0));
  const int inset = scaled(6, dpi);
  const int dot = scaled(2, dpi);
  const int step = 2 * dot;
  const int x0 = left + inset, y0 = top + inset;
  // Subtracting the dot's own size makes the last column end at the inset: at 96 DPI it covers 272
  // to 274 of 280.
  const int x1 = left + w - inset - dot, y1 = top + h - inset - dot;
  for (int x = x0; x <= x1; x += step) {
    RECT a{x, y0, x + dot, y0 + dot};
    RECT b{x, y1, x + dot, y1 + dot};
    FillRect(dc, &a, green);
    FillRect(dc, &b, green);
  }
  for (int y = y0; y <= y1; y += step) {
    RECT a{x0, y, x0 + dot, y + dot};
    RECT b{x1, y, x1 + dot, y + dot};
    FillRect(dc, &a, green);
    FillRect(dc, &b, green);
  }
  DeleteObject(green);

  // Without this each line would paint a background box over the grey.
  SetBkMode(dc, TRANSPARENT);
  SetTextColor(dc, RGB(255, 255, 255));
  auto band = [&](int from, int to) {
    return RECT{left, top + scaled(from, dpi), left + w, top + scaled(to, dpi)};
  };
  drawLine(dc, L"Drag your Image file(s) here.", band(40, 90), 13, false, dpi);
  drawLine(dc, L"BMP or PNG only", band(120, 150), 12, true, dpi);
  drawLine(dc, L"256 colors or fewer", band(150, 180), 12, true, dpi);
}

}  // namespace arvelin::gui
