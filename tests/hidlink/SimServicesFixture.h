// A test of the version and audio queries that starts and ends with the
// simulated flavour's registry, driver and audio tables and its bus empty.
#pragma once

#include "SimBus.h"
#include "SimVersionServices.h"

#include <gtest/gtest.h>

class SimServicesTest : public ::testing::Test
{
protected:
    void SetUp() override { emptySimulatedServices(); }
    void TearDown() override { emptySimulatedServices(); }

private:
    static void emptySimulatedServices()
    {
        hidos::sim::ResetVersionServices();
        kvxsim::SimBus::instance().reset();
    }
};
