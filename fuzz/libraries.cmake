# The libraries the fuzz targets reach into, for the libFuzzer build and for
# the replay suite alike.
set(VASK_FUZZ_LIBRARIES vask_enclosureflash vask_operations_flash vask_operations_registration
    vask_component_framework vask_platform ZLIB::ZLIB)
