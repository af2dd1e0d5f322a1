// In-process re-enterable locks (critical-section semantics: the owning
// thread may enter again and must leave as often as it entered).
#pragma once

namespace Platform {

struct CRITICAL_SECTION;

CRITICAL_SECTION* CreateCriticalSection();
void DeleteCriticalSection(CRITICAL_SECTION* section);
void EnterCriticalSection(CRITICAL_SECTION* section);
void LeaveCriticalSection(CRITICAL_SECTION* section);

} // namespace Platform
