#include "filter/filter_service.h"

namespace quorvex {

// Nothing can be attached; with nothing attached, a detach has nothing left to do.
FilterChangeResult NoFilterService::ChangeBlockFilter(FilterChange change, std::string_view, DriveRecord& record) {
  record.filterPresent = 0;
  return change == FilterChange::Attach ? kFilterAttachFailed : kFilterChangeDone;
}

}  // namespace quorvex
