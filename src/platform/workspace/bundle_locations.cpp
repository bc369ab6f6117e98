/*
 * Holds process-wide overrides for the file-system root, the main bundle path and a set of folders
 * treated as read-only, all under one mutex. The folder getters read the root on each call, so a
 * change takes effect at once. Info.plist string entries are written as plain XML text and read
 * back by a text scan for the escaped key followed by a string element. Tests set the overrides,
 * and resetBundleLocationsForTesting restores the defaults.
 */
#include "platform/workspace/bundle_locations.hpp"

#include "platform/foundation/folders.hpp"
#include "platform/workspace/workspace.hpp"

#include <unistd.h>

#include <fstream>
#include <mutex>
#include <set>
#include <sstream>

namespace quor::platform::workspace {

namespace {

// One mutex guards all three fields; each accessor holds it only while reading or changing them.
struct Locations {
    std::mutex mutex;
    std::filesystem::path root = "/";
    std::optional<std::filesystem::path> mainBundle;
    std::set<std::filesystem::path> readOnly;

    static Locations& shared() {
        static Locations l;
        return l;
    }
};

// The same folder written with or without a trailing separator compares equal.
std::filesystem::path normalised(const std::filesystem::path& p) {
    // "/a/b/" normalises to "/a/b/" with an empty filename and so becomes "/a/b", while "/" stays
    // as it is.
    auto n = p.lexically_normal();
    if (!n.has_filename() && n != n.root_path()) n = n.parent_path();
    return n;
}

// Only the five named entities are decoded. Any other, numeric ones included, is copied verbatim,
// and an '&' with no later ';' copies the rest: "a&amp;b" gives "a&b", while "&#38;" stays.
std::string xmlUnescape(std::string_view s) {
    std::string out;
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] != '&') {
            out.push_back(s[i]);
            continue;
        }
        const auto semi = s.find(';', i);
        if (semi == std::string_view::npos) {
            out.append(s.substr(i));
            break;
        }
        const auto entity = s.substr(i + 1, semi - i - 1);
        if (entity == "amp") out.push_back('&');
        else if (entity == "lt") out.push_back('<');
        else if (entity == "gt") out.push_back('>');
        else if (entity == "quot") out.push_back('"');
        else if (entity == "apos") out.push_back('\'');
        else out.append(s.substr(i, semi - i + 1));
        // Jumping to the ';' lets the loop's ++i resume after the entity.
        i = semi;
    }
    return out;
}

// Quotes are left as they are, which element text allows. The reader escapes the key the same way,
// so written keys match.
std::string xmlEscape(std::string_view s) {
    std::string out;
    for (char c : s) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            default: out.push_back(c);
        }
    }
    return out;
}

}  // namespace

std::filesystem::path fileSystemRoot() {
    auto& l = Locations::shared();
    std::lock_guard lock(l.mutex);
    return l.root;
}

std::filesystem::path applicationsFolder() { return fileSystemRoot() / "Applications"; }
std::filesystem::path volumesFolder() { return fileSystemRoot() / "Volumes"; }
std::filesystem::path userApplicationsFolder() { return foundation::homeFolder() / "Applications"; }

// An override wins, then the running application's bundle, then a fixed name in the applications
// folder. The lock is dropped before the workspace is asked.
std::filesystem::path mainBundlePath() {
    {
        auto& l = Locations::shared();
        std::lock_guard lock(l.mutex);
        if (l.mainBundle) return *l.mainBundle;
    }
    if (const auto self = Workspace::shared().currentApplication(); self && self->bundleURL()) {
        return *self->bundleURL();
    }
    return applicationsFolder() / "Quor.app";
}

std::optional<std::string> mainBundleIdentifier() {
    const auto self = Workspace::shared().currentApplication();
    return bundleIdentifierOf(self);
}

std::optional<std::string> bundleIdentifierAtPath(const std::filesystem::path& path) {
    return infoPlistString(path, "CFBundleIdentifier");
}

std::optional<std::string> infoPlistString(const std::filesystem::path& bundle, const std::string& name) {
    std::ifstream in(bundle / "Contents" / "Info.plist", std::ios::binary);
    if (!in) return std::nullopt;
    std::stringstream buffer;
    buffer << in.rdbuf();
    const std::string text = buffer.str();
    const std::string key = "<key>" + xmlEscape(name) + "</key>";
    // The first occurrence anywhere in the file counts, nested dicts included, so a duplicate key
    // written later is never read.
    const auto at = text.find(key);
    if (at == std::string::npos) return std::nullopt;
    // The key's value is the next element; only a string counts.
    const auto open = text.find('<', at + key.size());
    // A value of another type, or an empty element written as <string/>, gives none. The compare
    // also fails when fewer than eight characters remain.
    if (open == std::string::npos || text.compare(open, 8, "<string>") != 0) return std::nullopt;
    const auto start = open + 8;
    const auto close = text.find("</string>", start);
    if (close == std::string::npos) return std::nullopt;
    return xmlUnescape(std::string_view(text).substr(start, close - start));
}

bool isWritableFileAtPath(const std::filesystem::path& path) {
    {
        auto& l = Locations::shared();
        std::lock_guard lock(l.mutex);
        // A marked folder reads as not writable without touching the disk. Only the path itself is
        // looked up, not its parents.
        if (l.readOnly.count(normalised(path))) return false;
    }
    // A path that does not exist fails access and so reads as not writable.
    return ::access(path.c_str(), W_OK) == 0;
}

void setFileSystemRoot(std::filesystem::path root) {
    auto& l = Locations::shared();
    std::lock_guard lock(l.mutex);
    l.root = std::move(root);
}

void setMainBundlePath(std::filesystem::path path) {
    auto& l = Locations::shared();
    std::lock_guard lock(l.mutex);
    l.mainBundle = std::move(path);
}

void writeBundleInfo(const std::filesystem::path& bundle, const std::string& bundleIdentifier,
                     const std::vector<std::pair<std::string, std::string>>& moreStrings) {
    // Replaces any existing Info.plist. The identifier comes first, and the extra strings follow
    // in the given order.
    std::filesystem::create_directories(bundle / "Contents");
    std::ofstream out(bundle / "Contents" / "Info.plist", std::ios::binary | std::ios::trunc);
    out << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
           "<plist version=\"1.0\">\n<dict>\n"
           "\t<key>CFBundleIdentifier</key>\n\t<string>"
        << xmlEscape(bundleIdentifier) << "</string>\n";
    for (const auto& [key, value] : moreStrings) {
        out << "\t<key>" << xmlEscape(key) << "</key>\n\t<string>" << xmlEscape(value) << "</string>\n";
    }
    out << "</dict>\n</plist>\n";
}

void setReadOnlyFolder(const std::filesystem::path& folder, bool readOnly) {
    auto& l = Locations::shared();
    std::lock_guard lock(l.mutex);
    if (readOnly) {
        // Inserting a folder twice or removing one that is absent changes nothing.
        l.readOnly.insert(normalised(folder));
    } else {
        l.readOnly.erase(normalised(folder));
    }
}

void resetBundleLocationsForTesting() {
    auto& l = Locations::shared();
    std::lock_guard lock(l.mutex);
    l.root = "/";
    l.mainBundle.reset();
    l.readOnly.clear();
}

}  // namespace quor::platform::workspace
