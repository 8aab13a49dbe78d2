// SPDX-License-Identifier: GPL-3.0-or-later
#include "image/RegionSelection.h"

void FinishRegionSelection(const RegionDrag& drag, const SelectionTarget& target) {
    target.SetSelection(drag.Selection());
    // A click without movement only clears the previous selection.
    if (!drag.Moved()) return;
    if (target.AnalyzeRegionPending()) target.AnalyzeRegion();
    if (target.IsGrabWindow()) target.SetGrabRegion(target.Selection());
}
