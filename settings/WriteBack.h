// The write side: what a user action changes in the controller's toggles
// and the settings record, and the send of the whole record to the driver.
#pragma once

#include <windows.h>
#include "SettingsAction.h"

class CEndpointInfo;

// What became of a record handed to OnApply.
enum class SendOutcome {
    Taken,       // the driver took it
    NotTaken,    // no device open, or the request failed
    NotSendable, // the record is not wholly the driver's, so nothing was sent
};

// One set: the actions' words in the record, then the whole record to the
// driver. The record and the toggles hold the driver's state: what the
// driver did not take (a refused request, no device, a record that is not
// the driver's and so cannot go out) leaves them as they were.
SendOutcome SendActions(CEndpointInfo* pInfo, const SettingsAction* pActions, int cActions);
