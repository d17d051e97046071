#pragma once

#include <windows.h>

namespace arvelin::gui {

// The picture's size at 96 DPI.
inline constexpr int kPictureWidth = 280;
inline constexpr int kPictureHeight = 220;

// Paints the picture inviting the user to drop files into the rectangle at
// (left, top), scaled by dpi / 96: a grey field inside a dotted green frame,
// with white lettering. Drawn rather than stored, so it stays sharp at any scale.
void paintDropPicture(HDC dc, int left, int top, int dpi);

}  // namespace arvelin::gui
