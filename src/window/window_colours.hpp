// Colours chosen against the palette in use, so that every text and mark the window draws stays
// readable on a light, a dark or a high-contrast desktop: text at 4.5:1 against its background
// at least, badges and edges at 3:1 (the WCAG 2 thresholds).
#pragma once

#include <QColor>
#include <QPalette>

namespace window_colours {

inline constexpr double textContrast = 4.5;
inline constexpr double markContrast = 3.0;

// The contrast ratio of two colours, from 1 (the same) to 21 (black on white).
double contrastRatio(const QColor& a, const QColor& b);

// `colour`, made lighter or darker (its hue kept) just until it stands out from `background` by
// `minimum`: lighter on a dark background, darker on a light one.
QColor withContrast(const QColor& colour, const QColor& background, double minimum);

// `share` of `tint` mixed into `base`.
QColor blend(const QColor& base, const QColor& tint, double share);

// Black or white, whichever stands out more from `background`.
QColor blackOrWhiteOn(const QColor& background);

// What a press can end in, and the hue that stands for it.
enum class Outcome { ready, running, success, warning, failure };

// The colours of a summary of that outcome on the palette's window background: a tinted
// surface, its text, the accent (the edge stripe and the badge's disc) and the badge's glyph.
struct OutcomeColours {
    QColor background;
    QColor text;
    QColor accent;
    QColor glyph;
};
OutcomeColours outcomeColours(Outcome outcome, const QPalette& palette);

// The colour of error lines on the palette's base (the list's background).
QColor errorTextColour(const QPalette& palette);

// The round start button's fill and glyph, and its focus ring, against the window.
struct ButtonColours {
    QColor fill;
    QColor glyph;
    QColor focusRing;
};
ButtonColours startButtonColours(const QPalette& palette);

// The title banner: it sets both its colours, the same on every desktop.
QColor titleBannerBackground();
QColor titleBannerText();

} // namespace window_colours
