#pragma once
// Images: named assets from the program's resources, the system's named
// symbols (a small registry of drawn stand-ins; an unknown name gives none, as
// on the real system), images drawn by a handler, and template images that
// take their colour from where they are shown. Images are vector drawings
// replayed at any scale.

#include "platform/ui/font.hpp"
#include "platform/ui/graphics.hpp"

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace quor::platform::ui {

class GraphicsContext;

// A symbol's size, weight and colours.
struct SymbolConfiguration {
    double pointSize = 13;
    FontWeight weight = FontWeight::Regular;
    std::vector<Color> paletteColors;  // first colour paints the symbol
};

class Image {
public:
    // Draws the image into `dest` of a y-up context.
    using Drawer = std::function<void(GraphicsContext&, const Rect& dest)>;

    Image(Size size, Drawer drawer) : size_(size), drawer_(std::move(drawer)) {}

    // The asset of that name in the resources folder (NAME.png), or none.
    static std::shared_ptr<Image> named(const std::string& name);
    // The system symbol of that name, or none when the system has no such symbol.
    static std::shared_ptr<Image> systemSymbol(const std::string& name, const std::string& accessibilityDescription);
    static bool hasSystemSymbol(const std::string& name);
    // Makes the system lack a symbol, as an older system would (tests).
    static void hideSystemSymbolForTesting(const std::string& name);
    static void resetForTesting();
    // The program's icon (the application icon image, which the workspace
    // also gives for the program's own bundle): the AppIcon asset of the
    // resources, else a drawn stand-in, an orange rounded square with a white "Q".
    static std::shared_ptr<Image> applicationIcon();
    // An image of `size` with nothing in it.
    static std::shared_ptr<Image> empty(Size size);
    // An image whose content the handler draws in its own y-up space (0, 0, width, height).
    static std::shared_ptr<Image> withDrawing(Size size, std::function<void(GraphicsContext&)> handler);
    static std::shared_ptr<Image> fromPNG(const std::filesystem::path& file);

    // Where named assets are looked for: the program's resources folder unless a test moved it.
    static void setResourceDirectory(std::filesystem::path dir);
    static std::filesystem::path resourceDirectory();

    Size size() const { return size_; }
    void setSize(Size s) { size_ = s; }
    bool isTemplate() const { return template_; }
    void setTemplate(bool t) { template_ = t; }
    const std::string& accessibilityDescription() const { return accessibilityDescription_; }
    void setAccessibilityDescription(std::string d) { accessibilityDescription_ = std::move(d); }
    const std::string& name() const { return name_; }
    const std::string& symbolName() const { return symbolName_; }
    const std::optional<SymbolConfiguration>& symbolConfiguration() const { return symbolConfiguration_; }

    // A copy with the symbol configuration applied; none when this is not a symbol.
    std::shared_ptr<Image> withSymbolConfiguration(const SymbolConfiguration& config) const;
    std::shared_ptr<Image> copy() const { return std::make_shared<Image>(*this); }

    // Draws the image scaled into `dest` (y-up context space).
    void draw(GraphicsContext& context, const Rect& dest) const;

private:
    Size size_;
    Drawer drawer_;
    bool template_ = false;
    std::string accessibilityDescription_;
    std::string name_;
    std::string symbolName_;
    std::optional<SymbolConfiguration> symbolConfiguration_;
};

}  // namespace quor::platform::ui
