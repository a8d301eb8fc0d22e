// Where the target tree ends. A target subdirectory reached through a link
// (or anything else that puts it somewhere other than under its parent) is
// entered only when its real place lies inside the target tree and it
// neither holds nor lies inside the pass's source; the source itself is
// never entered as a target, whatever led there. So no change of a run lands
// outside its target or inside the source of a one-way pass.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace zunda {

class TargetBounds {
public:
    // The bounds of a pass from source into the target tree below root.
    TargetBounds(Platform& os, TargetDirectory& root, const std::wstring& source);

    bool Admits(TargetDirectory& child) const;

    // How an open of a target subdirectory went.
    enum class Opened { Inside, Refused, Failed };
    // Opens the subdirectory name of parent, making it first when asked and
    // missing; Refused when it lies out of bounds (child stays null).
    Opened Open(Platform& os, TargetDirectory& parent, const std::wstring& name, bool make,
                std::unique_ptr<TargetDirectory>& child, Error& error) const;

private:
    FileIdentity root_;
    std::optional<FileIdentity> source_;
    std::vector<FileIdentity> sourcePlace_;
    bool targetInsideSource_ = false;
};

}  // namespace zunda
