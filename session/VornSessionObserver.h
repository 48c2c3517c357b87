#pragma once

#include "session/VornDownloadUpdate.h"

class VornDownloadSession;

// A front end's view of a download session (a download window, a brellin-get job): told everything the
// download's engines reported, decoded and, for a pair, combined, on the thread that hands the session
// its engines' messages. What a download's events change in the database is stored by the session before it
// tells.
class VornSessionObserver {
public:
    virtual ~VornSessionObserver() = default;
    virtual void OnSessionUpdate(VornDownloadSession& session, const VornDownloadUpdate& update) = 0;
};
