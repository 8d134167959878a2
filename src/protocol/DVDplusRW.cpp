/*
 * Adds the medium inspection's hints to the base class's feature lines.
 */
#include "protocol/DVDplusRW.h"

#include "burn/MediumInspection.h"
#include "config/Config.h"

void DVDplusRW::reportFeatures()
{
    Server::reportFeatures();
    MediumInspection::reportFeatureHints(config(), *this);
}
