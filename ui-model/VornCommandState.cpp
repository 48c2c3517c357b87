/*
 * Derives the enabled commands from a selection. Stop and remove are OR-ed over every selected
 * download, while the single-item commands stay false unless exactly one download is selected.
 */
#include "ui-model/VornCommandState.h"

VornCommandStates vornCommandStates(const std::vector<VornSelectedDownload>& selection) {
    VornCommandStates states;
    for (const VornSelectedDownload& download : selection) {
        states.stop = states.stop || (download.hasWindow && download.running && !download.prompting &&
                                      download.stopAvailable);
        states.remove = states.remove || !download.hasWindow;
    }
    if (selection.size() != 1) {
        return states;
    }
    const VornSelectedDownload& one = selection.front();
    // Resume needs a resumable, unfinished download whose window is either absent or idle and not
    // prompting.
    states.resume = one.resumable && !one.completed && (!one.hasWindow || (!one.running && !one.prompting));
    states.downloadAgain = !one.hasWindow && (one.completed || !one.resumable);
    states.showWindow = one.hasWindow;
    states.openFolder = one.completed;
    states.openFile = one.completed;
    states.properties = true;
    return states;
}
