#pragma once
// Pictures of what the program shows: any window, view, image or status item
// drawn with Cairo and Pango at a moment of the media clock (now by default),
// with layers, gradients, shadows, masks, text and symbols, into a bitmap
// that tests can read and people can look at as a PNG.

#include "platform/ui/graphics.hpp"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace quor::platform::ui {

class Image;
class Layer;
class StatusItem;
class View;
class Window;

struct Bitmap {
    int pixelWidth = 0;
    int pixelHeight = 0;
    double scale = 1;                  // pixels per point
    Point origin;                      // the point at the bitmap's bottom left
    std::vector<std::uint32_t> pixels;  // premultiplied ARGB, top row first

    // The colour at a point (window-system orientation: y up, in the drawn
    // thing's coordinates); clear outside the bitmap.
    Color colorAt(Point p) const;
    bool writePNG(const std::filesystem::path& file) const;
    // The part of the bitmap inside `region` (in the same points as `colorAt`),
    // widened to whole pixels; empty when they do not overlap. A close-up of a
    // small thing on a whole-screen picture.
    Bitmap cropped(const Rect& region) const;
};

struct RenderOptions {
    double scale = 2;
    std::optional<double> mediaTime;  // seconds; now when not given
    std::optional<Color> background;  // painted under everything
};

// The window at its presented alpha and frame; a window with a shadow gets a margin for it.
Bitmap renderWindow(Window& window, const RenderOptions& options = {});
Bitmap renderView(View& view, const RenderOptions& options = {});
Bitmap renderLayer(const Layer& layer, const RenderOptions& options = {});
// A template image is drawn in `tint` (black when none).
Bitmap renderImage(const Image& image, const RenderOptions& options = {}, std::optional<Color> tint = {});
// The item as it looks in a light menu bar: a strip of the bar's height with the item on it.
Bitmap renderStatusItem(StatusItem& item, const RenderOptions& options = {});

bool renderWindowToPNG(Window& window, const std::filesystem::path& file, const RenderOptions& options = {});

// Pictures of every visible window of the program, front to back, as
// DIR/STEM-N-NAME.png, where NAME is the window's identifier, else its title,
// else "window" (the status items' windows are left out). Returns the files written.
std::vector<std::filesystem::path> saveWindowPictures(const std::filesystem::path& dir, const std::string& stem,
                                                      const RenderOptions& options = {});

}  // namespace quor::platform::ui
