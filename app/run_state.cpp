/*
 * Chooses the date-only stamp for kind '4', otherwise date and time.
 */
#include "app/run_state.h"

namespace zunda {

const std::wstring& RunStamp(const JobSettings& settings, wchar_t stampKind) {
    return stampKind == L'4' ? settings.RunDate : settings.RunDateTime;
}

}  // namespace zunda
