#pragma once
// Drag sessions: a view begins one with the items it drags (URLs or plain
// text); the desktop moves it and ends it with the operation the drop
// performed, and the source hears of the end.

#include "platform/ui/graphics.hpp"
#include "platform/ui/image.hpp"

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace quor::platform::ui {

class View;

enum class DragOperation { None, Copy, Link, Generic, Move };

struct DraggingItem {
    std::string type;   // "public.file-url", "public.utf8-plain-text", ...
    std::string value;  // the URL or the text
    std::shared_ptr<Image> image;
    Rect draggingFrame;  // in the source view
};

class DraggingSession {
public:
    // Begins a session from `source` (the current one is replaced); `onEnded`
    // runs when the desktop ends it, with the screen point and the operation.
    static std::shared_ptr<DraggingSession> begin(View& source, std::vector<DraggingItem> items,
                                                  std::function<void(Point, DragOperation)> onEnded);
    // The session under way, or none.
    static std::shared_ptr<DraggingSession> current();

    const std::vector<DraggingItem>& items() const { return items_; }
    View* source() const { return source_; }
    Point location;  // where the pointer holds it, in screen coordinates

    // The desktop's side: the pointer moved, the drop happened (or was refused).
    void moveTo(Point screenPoint) { location = screenPoint; }
    void end(Point screenPoint, DragOperation operation);
    bool hasEnded() const { return ended_; }

private:
    View* source_ = nullptr;
    std::vector<DraggingItem> items_;
    std::function<void(Point, DragOperation)> onEnded_;
    bool ended_ = false;
};

}  // namespace quor::platform::ui
