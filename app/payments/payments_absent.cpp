// Payments as the terminal has them without the QR-payment providers not yet
// part of this build. The subsystem's building issues replace this file.
#include "payments.h"

#include "online_pay.h"

OnlinePay* OnlinePay_NewSendyQR(gxUI*) { return nullptr; }
