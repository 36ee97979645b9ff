// The checks of the screen atlas: text the toolkit had to cut while drawing (or
// that runs from one edge of its box to the other), and colour pairs a user cannot read (selected rows, active buttons, texts on their
// background, error texts, one-bit pictures drawn in a text colour) by the WCAG 2
// contrast ratio.
#pragma once

#include <string>
#include <vector>

class gxForm;
class gxUI;
class gxVirtualKeyboard;
class gxWidget;

// WCAG 2 asks 4.5:1 for normal text.
constexpr double kAtlasMinContrast = 4.5;
// The smallest list row of the 240 x 320 panel (a 16-pixel face and 4 pixels);
// a taller panel's rows are at least as tall for their screen.
constexpr int kAtlasMinRow = 20;
// A selected row's background must stand out from the other rows' by this much.
constexpr double kAtlasMinSelection = 1.5;

// The cuts recorded by the toolkit since its last reset, one line each (UTF-8).
std::vector<std::string> Atlas_TakeCuts();

// Colour pairs of the form's header, widgets (their texts and one-bit pictures)
// and list rows below the thresholds.
std::vector<std::string> Atlas_CheckContrast(gxForm* form);

// Text inputs of a form with an on-screen keyboard that the keyboard covers when it
// is shown for them (the focused field must stay visible).
std::vector<std::string> Atlas_CheckKeyboardCover(gxForm* form);

// Visible widgets of a form that overlap one another or reach outside the form's
// client area.
std::vector<std::string> Atlas_CheckLayout(gxForm* form);

// Read-only multi-line texts of a form that need more lines than their view
// shows (its last lines hidden or cut in half), scroll bar or not.
std::vector<std::string> Atlas_CheckOverflow(gxForm* form);

// What hides the form's title (with its close box), its buttons or the field typed
// into: the status line (a form moved under it), the on-screen keyboard shown for
// `typed` (null: no keyboard), the screen's edges, the form's own edges. Buttons
// under the keyboard count where the room it leaves under the title could hold
// every field it types into and a row of buttons; where it cannot (the small
// panel, long settings forms), the keyboard's own Enter key stands in for them
// (Atlas_FinishByTouch proves that it finishes the form).
std::vector<std::string> Atlas_CheckCovered(gxForm* form, gxVirtualKeyboard* kb, gxWidget* typed);
// Atlas_CheckCovered with the keyboard up for each field that types through it.
std::vector<std::string> Atlas_CheckKeyboard(gxForm* form);
// Lists (the form as a menu, its menu boxes): entries chosen by their digits that
// do not all show; rows smaller for their screen than the small panel's smallest.
std::vector<std::string> Atlas_CheckLists(gxForm* form);

// Lists whose digit marks are drawn in another face than their entries' texts
// (the mark and the word then look glued or mismatched).
std::vector<std::string> Atlas_CheckFaces(gxForm* form);

// A question (two or more buttons and nothing else to focus) must show which
// answer Enter takes: one button focused, lit in colours that stand out from the
// other buttons', and Enter left to it (not taken by the form before any button).
std::vector<std::string> Atlas_CheckDefault(gxForm* form);

// A form with an on-screen keyboard finished by touches alone: from its reset,
// each step taps the keyboard's Enter key while the keyboard is up, or the button
// that posts Enter (13) when it is not, as the modal loop would pass the touches
// on. Empty when the form ends with OK within a few steps; else what kept it
// (`steps` gets the taps made).
std::vector<std::string> Atlas_FinishByTouch(gxUI* ui, gxForm* form, int* steps = nullptr);

// CP1251 -> UTF-8 for reports.
std::string Atlas_Utf8(const char* cp1251);
