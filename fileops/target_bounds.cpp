#include "fileops/target_bounds.h"

#include <algorithm>

#include "fileops/path_tests.h"

namespace zunda {

namespace {

bool Contains(const std::vector<FileIdentity>& ids, const FileIdentity& id) {
    return std::find(ids.begin(), ids.end(), id) != ids.end();
}

}  // namespace

TargetBounds::TargetBounds(Platform& os, TargetDirectory& root, const std::wstring& source)
    : root_(root.Identity()), source_(IdentityOf(os, source)), sourcePlace_(AncestorsOf(os, source)) {
    // A target inside its own source lies inside it all through: only what
    // leads into the source from elsewhere counts then.
    targetInsideSource_ = source_ && Contains(root.RealPlace(), *source_);
}

bool TargetBounds::Admits(TargetDirectory& child) const {
    const FileIdentity id = child.Identity();
    if (source_ && id == *source_) return false;
    if (!child.ThroughLink()) return true;
    const std::vector<FileIdentity> place = child.RealPlace();
    if (!Contains(place, root_)) return false;
    if (Contains(sourcePlace_, id)) return false;
    return targetInsideSource_ || !source_ || !Contains(place, *source_);
}

TargetBounds::Opened TargetBounds::Open(Platform& os, TargetDirectory& parent, const std::wstring& name, bool make,
                                        std::unique_ptr<TargetDirectory>& child, Error& error) const {
    child.reset();
    error = os.OpenSubdirectory(parent, name, child);
    if (error == Error::NotFound && make) {
        error = os.MakeSubdirectory(parent, name);
        // Made by someone else in between: what stands there is checked below.
        if (error == Error::None || error == Error::Exists) error = os.OpenSubdirectory(parent, name, child);
    }
    if (error != Error::None) return Opened::Failed;
    if (Admits(*child)) return Opened::Inside;
    child.reset();
    return Opened::Refused;
}

}  // namespace zunda
