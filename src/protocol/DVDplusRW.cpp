/*
 * Greets with the base class's feature lines, then adds MediumInspection's hints.
 */
#include "protocol/DVDplusRW.h"

#include "burn/MediumInspection.h"

void DVDplusRW::reportFeatures()
{
    Server::reportFeatures();
    MediumInspection::reportFeatureHints(*this);
}
