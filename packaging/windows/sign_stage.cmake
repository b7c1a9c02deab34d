# SPDX-License-Identifier: MIT
# Signs every program and DLL under STAGE with SIGN, a program that signs the files it is given in place
# (tools/sign-windows).
# cmake -DSTAGE=<folder> -DSIGN=<program> -P sign_stage.cmake
file(GLOB_RECURSE binaries LIST_DIRECTORIES false ${STAGE}/*.exe ${STAGE}/*.dll)
list(SORT binaries)
execute_process(COMMAND ${SIGN} ${binaries} COMMAND_ERROR_IS_FATAL ANY)
