// Colours chosen against the palette in use.
#include "window_colours.hpp"

#include <algorithm>
#include <cmath>

namespace window_colours {

namespace {

// Undoes the sRGB encoding of one channel in 0 to 1, so that light can be summed: 0.5 becomes
// about 0.214.
double linear(double channel) {
    return channel <= 0.04045 ? channel / 12.92 : std::pow((channel + 0.055) / 1.055, 2.4);
}

// Runs from 0 for black to 1 for white, as the weights add up to 1; alpha plays no part.
double luminance(const QColor& colour) {
    const QColor rgb = colour.toRgb();
    return 0.2126 * linear(rgb.redF()) + 0.7152 * linear(rgb.greenF()) +
           0.0722 * linear(rgb.blueF());
}

QColor hueOf(Outcome outcome) {
    switch (outcome) {
    case Outcome::ready:
    case Outcome::running:
        return {0x19, 0x76, 0xD2};
    case Outcome::success:
        return {0x2E, 0x7D, 0x32};
    case Outcome::warning:
        return {0xEF, 0x6C, 0x00};
    case Outcome::failure:
        return {0xC6, 0x28, 0x28};
    }
    // Reached only by a value outside the enumerators.
    return Qt::gray;
}

} // namespace

double contrastRatio(const QColor& a, const QColor& b) {
    const double la = luminance(a);
    const double lb = luminance(b);
    // The lighter colour goes on top, so the order of the arguments doesn't matter. Black on white
    // gives 1.05 / 0.05 = 21.
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

QColor withContrast(const QColor& colour, const QColor& background, double minimum) {
    if (contrastRatio(colour, background) >= minimum) {
        return colour;
    }
    // Towards white or black, whichever can stand out more from this background.
    const bool lighten =
        contrastRatio(Qt::white, background) > contrastRatio(Qt::black, background);
    const QColor start = colour.toHsl();
    const double hue = start.hslHueF();
    const double saturation = start.hslSaturationF();
    double lightness = start.lightnessF();
    // A hundred steps of 0.01 span the whole lightness range. A colour that starts on the far side
    // of the background's lightness first loses contrast, then gains it, so a falling ratio is no
    // reason to stop.
    for (int step = 0; step < 100; ++step) {
        lightness = std::clamp(lightness + (lighten ? 0.01 : -0.01), 0.0, 1.0);
        const QColor candidate = QColor::fromHslF(hue, saturation, lightness).toRgb();
        if (contrastRatio(candidate, background) >= minimum) {
            return candidate;
        }
    }
    // The better of white and black reaches at least about 4.58 on any background, so textContrast
    // and markContrast can both be met; a higher minimum may not be.
    return lighten ? QColor(Qt::white) : QColor(Qt::black);
}

// Mixes each encoded channel in a straight line: 0 gives the base, 1 the tint. Red 255 with tint
// 25 at 0.10 gives 232. Alpha is dropped.
QColor blend(const QColor& base, const QColor& tint, double share) {
    const QColor a = base.toRgb();
    const QColor b = tint.toRgb();
    return QColor::fromRgbF(static_cast<float>(a.redF() + (b.redF() - a.redF()) * share),
                            static_cast<float>(a.greenF() + (b.greenF() - a.greenF()) * share),
                            static_cast<float>(a.blueF() + (b.blueF() - a.blueF()) * share))
        .toRgb();
}

QColor blackOrWhiteOn(const QColor& background) {
    return contrastRatio(Qt::white, background) >= contrastRatio(Qt::black, background)
               ? QColor(Qt::white)
               : QColor(Qt::black);
}

// The order matters: text and accent are measured against the tinted background, and the glyph
// against the final accent. The warning orange has about 3.1:1 on white but 2.8:1 on its own tint
// there, so it is darkened.
OutcomeColours outcomeColours(Outcome outcome, const QPalette& palette) {
    const QColor window = palette.color(QPalette::Window);
    const bool dark = contrastRatio(Qt::white, window) > contrastRatio(Qt::black, window);
    OutcomeColours colours;
    colours.background = blend(window, hueOf(outcome), dark ? 0.22 : 0.10);
    colours.text =
        withContrast(palette.color(QPalette::WindowText), colours.background, textContrast);
    colours.accent = withContrast(hueOf(outcome), colours.background, markContrast);
    colours.glyph = blackOrWhiteOn(colours.accent);
    return colours;
}

QColor errorTextColour(const QPalette& palette) {
    // Measured against Base, not Window, as the two may differ in a palette.
    return withContrast(hueOf(Outcome::failure), palette.color(QPalette::Base), textContrast);
}

ButtonColours startButtonColours(const QPalette& palette) {
    const QColor window = palette.color(QPalette::Window);
    ButtonColours colours;
    colours.fill = withContrast(hueOf(Outcome::ready), window, markContrast);
    // White, as on every look's blue, wherever it stands out from the fill as a mark must; a
    // black "+" on the lighter blue of a dark look reads as a hole in the button.
    colours.glyph = contrastRatio(Qt::white, colours.fill) >= markContrast
                        ? QColor(Qt::white)
                        : blackOrWhiteOn(colours.fill);
    // Measured against the window, not the button's fill.
    colours.focusRing = withContrast(palette.color(QPalette::Highlight), window, markContrast);
    return colours;
}

// Not adjusted by withContrast: white on this blue has about 5.7:1, so a change to either colour
// needs its ratio worked out again.
QColor titleBannerBackground() {
    return {0x15, 0x65, 0xC0};
}
QColor titleBannerText() {
    return Qt::white;
}

} // namespace window_colours
