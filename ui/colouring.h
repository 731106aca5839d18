// Gadget colouring: text and background colours of gadgets, button colours,
// the colours of a list's selected row and a per-cell callback for the lists
// of a window. Colours are Windows-style RGB integers (0x00BBGGRR); -1 leaves
// the system colour.
#pragma once

#include <QColor>
#include <QFont>
#include <functional>

namespace kestrel::ui {

inline constexpr int kSystemColour = -1;

constexpr int Rgb(int r, int g, int b) { return (r & 0xFF) | ((g & 0xFF) << 8) | ((b & 0xFF) << 16); }

// The program's colours.
inline constexpr int kWhite = Rgb(255, 255, 255);
inline constexpr int kRed = Rgb(255, 0, 0);
inline constexpr int kGreen = Rgb(0, 128, 64);
inline constexpr int kBlue = Rgb(0, 0, 255);
inline constexpr int kButtonFace = Rgb(212, 212, 212);
inline constexpr int kPaleYellow = Rgb(255, 255, 223);

// Invalid QColor for -1.
QColor ToQColor(int rgb);

struct ColourPair {
  int text = kSystemColour;
  int background = kSystemColour;
  bool operator==(const ColourPair&) const = default;
};

// Called for every cell just before it is drawn. text, background and font
// come in as the list's current colours and font; what they hold on return
// draws the cell.
using CellCallback =
    std::function<void(int gadget, int row, int column, QColor& text, QColor& background, QFont& font)>;

void StartColouring();
void EndColouring();

// The operations return 1 when done, 0 when the number names no gadget
// (or window). A later call replaces the earlier colours of that gadget.

// Text and background of a gadget: the caption of frames and static texts,
// the cells of a list.
int SetGadgetColour(int gadget, int text, int background);
int SetButtonColour(int gadget, int text, int background);
// The list draws its selected row in these colours instead of the system's
// highlight.
int SetListSelectedColour(int gadget, int text, int background);
// One callback for every list of the window; an empty function removes it.
int SetCellCallback(int window, CellCallback callback);
// Back to the system colours, for every kind of setting of the gadget.
int RemoveGadgetColour(int gadget);

ColourPair GadgetColour(int gadget);
ColourPair ButtonColour(int gadget);
ColourPair ListSelectedColour(int gadget);

}  // namespace kestrel::ui
