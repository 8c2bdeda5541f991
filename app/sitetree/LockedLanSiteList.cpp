/*
 * Gives the single list through Loki's SingletonHolder.
 */
#include "app/sitetree/LockedLanSiteList.h"

#include "platform/sync/LokiThreading.h"

CLockedLanSiteList& CLockedLanSiteList::Instance() { return Loki::SingletonHolder<CLockedLanSiteList>::Instance(); }
