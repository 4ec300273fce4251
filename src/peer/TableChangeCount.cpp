/*
 * Registers this counter as its table's observer at construction and unregisters it at
 * destruction, so OnChange counts only during its lifetime.
 */
#include "peer/TableChangeCount.h"

#include "store/ContentResolver.h"

namespace morvex::peer {

CTableChangeCount::CTableChangeCount(const store::CUri& table) : table_(table) {
  store::CContentResolver::Instance().RegisterObserver(table_, false, this);
}

CTableChangeCount::~CTableChangeCount() { store::CContentResolver::Instance().UnregisterObserver(table_, this); }

}  // namespace morvex::peer
