#include "context/readers/reader_text.hpp"

#include "accessibility/accessibility_manager.hpp"
#include "platform/foundation/regex.hpp"
#include "platform/foundation/text.hpp"

namespace quor::context::readers {

namespace text = platform::foundation::text;
using text::CharacterSet;
using text::Regex;

namespace {

const Regex& whitespaceRun() {
    static const Regex regex = *Regex::compile(R"(\s+)");
    return regex;
}

}  // namespace

std::string collapseWhitespace(std::string_view value) {
    return text::trimming(whitespaceRun().replacingMatches(value, " "), CharacterSet::whitespacesAndNewlines());
}

std::string nodeText(const AXNode& node) {
    for (const std::string* candidate : {&node.value, &node.title, &node.desc}) {
        std::string trimmed = text::trimming(*candidate, CharacterSet::whitespacesAndNewlines());
        if (!trimmed.empty()) return trimmed;
    }
    return "";
}

std::vector<const AXNode*> flattenNodes(const AXNode& root) {
    std::vector<const AXNode*> out;
    // An explicit stack keeps the walk off the call stack; children are
    // pushed last-first so they come off in their own order.
    std::vector<const AXNode*> stack{&root};
    while (!stack.empty()) {
        const AXNode* node = stack.back();
        stack.pop_back();
        out.push_back(node);
        for (auto child = node->children.rbegin(); child != node->children.rend(); ++child) stack.push_back(&*child);
    }
    return out;
}

std::string frameTraceText(const AXFrame& frame) {
    return " x=" + accessibility::wholeNumber(frame.x) + " y=" + accessibility::wholeNumber(frame.y) +
           " w=" + accessibility::wholeNumber(frame.width);
}

bool namesOverlap(std::string_view name, std::string_view ownName) {
    const std::string a = text::lowercased(text::trimming(name, CharacterSet::whitespaces()));
    const std::string b = text::lowercased(text::trimming(ownName, CharacterSet::whitespaces()));
    if (a.empty() || b.empty()) return false;
    return text::canonicallyEqual(a, b) || text::contains(a, b) || text::contains(b, a);
}

bool namesEqual(std::string_view name, std::string_view ownName) {
    const std::string a = text::lowercased(collapseWhitespace(name));
    const std::string b = text::lowercased(collapseWhitespace(ownName));
    return !a.empty() && text::canonicallyEqual(a, b);
}

std::string withoutDirectionMarks(std::string_view value) {
    return text::replacingOccurrences(text::replacingOccurrences(value, "\u200E", ""), "\u200F", "");
}

const char* traceTagWord(TraceTag tag) {
    switch (tag) {
        case TraceTag::sent: return "[sent]";
        case TraceTag::recv: return "[recv]";
        case TraceTag::skip: return "[skip]";
    }
    return "[skip]";
}

std::string nodeTraceLine(TraceTag tag, const AXNode& node, const std::optional<std::string_view>& described,
                          std::size_t length) {
    std::string line = std::string(traceTagWord(tag)) + " role=" + node.role;
    if (described) line += " desc='" + text::prefix(*described, kTraceDescLimit) + "'";
    if (node.frame) line += frameTraceText(*node.frame);
    line += " len=" + std::to_string(length);
    return line;
}

}  // namespace quor::context::readers
