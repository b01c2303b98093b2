/*
 * Runs the act only once storing its record succeeds; otherwise undoes the record and answers
 * false.
 */
#include "displays/LastingActs.h"

namespace kivo {

bool recordThenAct(const ActRecord& record, const std::function<void()>& act) {
    if (!record.store()) {
        if (record.takeBack) record.takeBack();
        return false;
    }
    act();
    return true;
}

} // namespace kivo
