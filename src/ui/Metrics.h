#pragma once

// The sizes every window of the bridge is laid out with, in logical pixels (the window system
// scales them with the screen's pixel density). Screens and dialogs take their margins, gaps and
// control heights from here so that fields, buttons and rows line up from one window to the next.
namespace Metrics {

// Text fields, drop-downs and buttons.
inline constexpr int controlHeight = 36;
// Space between a control's frame and its text.
inline constexpr int controlPaddingX = 10;
inline constexpr int buttonPaddingX = 16;
inline constexpr int cornerRadius = 6;

// A screen's content and a dialog's content keep this far from their edges.
inline constexpr int pageMargin = 24;
inline constexpr int dialogMargin = 20;
// A form's column: at most this wide, centred.
inline constexpr int formWidth = 560;
// Between a caption, its control and the control's message.
inline constexpr int fieldGap = 6;
// Between groups of fields, and between a form and its buttons.
inline constexpr int groupGap = 16;
// Between buttons side by side.
inline constexpr int buttonGap = 8;

// A row of a detail table: its text's inset and the gap between label and value.
inline constexpr int rowPaddingX = 14;
inline constexpr int rowPaddingY = 9;
inline constexpr int labelGap = 16;

// Icons of title bars and tool buttons, and of text buttons.
inline constexpr int toolIconSize = 22;
inline constexpr int buttonIconSize = 18;

} // namespace Metrics
