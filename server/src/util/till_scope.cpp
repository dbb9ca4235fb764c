/*
 * Keeps a per-thread flag that each scope saves, sets and restores, so scopes can nest.
 */
#include "util/till_scope.h"

namespace kelvora::server::util {
namespace {
thread_local bool t_servingTill = false;
}  // namespace

bool ServingTill() { return t_servingTill; }

TillScope::TillScope(bool till) : previous_(t_servingTill) { t_servingTill = till; }
TillScope::~TillScope() { t_servingTill = previous_; }

}  // namespace kelvora::server::util
