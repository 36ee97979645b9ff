// A test tender (a card module and a QR-payment provider) the receipt road pays
// through while a TenderInUse lives, and what the receipt tests of the payment
// stage share: settings, payment types, templates, the order, keys.
// Every card and QR call is appended to "<root>/payments.log", so that a child
// process killed half-way and the restarted one write one story.
#pragma once

#include "keys.h"
#include "role.h"
#include "tender.h"

#include <deque>
#include <string>
#include <vector>

namespace payfake {

// Results of the next card / QR calls (0 approved); empty: approved.
extern std::deque<int> cardResults, qrResults;
// The request id the card module hands out for the next payment (0: none), and
// the results of the next look-ups of an operation by its id (empty: -2, the
// module cannot look operations up).
extern unsigned requestId;
extern std::deque<int> settleResults;
// tmp.cheque as it was when the last card operation began ("" when absent).
extern std::string recordAtCard;
// tmp.cheque as it was when the last QR operation began ("" when absent).
extern std::string recordAtOnline;
// For each QR payment handed back to its provider (Tender::OnlineRecorded, after
// which the provider's pending file no longer annuls it): whether tmp.cheque on
// disk held that payment then.
extern std::vector<bool> heldAtHandOver;
// The card module's state the tender reports (CARD_STATE_NONE unless set).
extern int cardState;

// The test tender in the receipt road's place for the holder's life; the one
// before comes back after.
class TenderInUse {
public:
    TenderInUse();

private:
    RoleInUse<Tender> inUse;
};
// Lines of "<root>/payments.log": "card op=0 cancel=0 amount=100.00 rrn=R1" ...
std::vector<std::string> Log();
void ClearLog();

// The settings file text of these tests: the order work directory, rounding and
// the shift settings given.
std::string Settings(const std::string& shiftSettings, const std::string& round = "");
// Payment types: 1 cash, 2 card, 3 QR ("sbp"), 4 cancel the receipt.
void PayTypes();
// Copies the screen templates of the payment stage from res/ into the root.
bool CopyTemplates(const std::string& root);

} // namespace payfake

using namespace tsupport::keys;
