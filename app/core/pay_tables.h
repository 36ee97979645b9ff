// Payment-type and tax index tables of the fiscal module.
#pragma once

// Each empties its table and reads "shift/paysfn" / "shift/taxesfn"; the count read.
int Settings_LoadPaysFn();
int Settings_LoadTaxesFn();
