; SPDX-License-Identifier: MIT
; The per-user installer of Tickwright: no administrator rights, into %LOCALAPPDATA%\Programs\Tickwright, with a
; Start-menu entry and an uninstaller that Settings > Apps lists. /S installs and uninstalls silently.
; makensis is given: VERSION (1.0.0), VERSION4 (1.0.0.0), STAGE (the folder of files to install), ICON, OUTFILE,
; and FILES and REMOVE, the lists of File and Delete lines for that folder (nsis_lists.cmake writes them); SIGN,
; where given, a program that signs the file it is given in place (tools/sign-windows).
; A 64-bit installer for the 64-bit program: it runs where the program runs, Wine without its 32-bit part included.
Target amd64-unicode
SetCompressor /SOLID lzma
RequestExecutionLevel user
ManifestDPIAware true

!ifdef SIGN
; The uninstaller is signed as makensis writes it, before it is packed into the installer; the installer once made.
!uninstfinalize '"${SIGN}" "%1"' = 0
!finalize '"${SIGN}" "%1"' = 0
!endif

!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\Tickwright"

Name "Tickwright ${VERSION}"
OutFile "${OUTFILE}"
Icon "${ICON}"
UninstallIcon "${ICON}"
InstallDir "$LOCALAPPDATA\Programs\Tickwright"
ShowInstDetails nevershow
ShowUninstDetails nevershow

VIProductVersion "${VERSION4}"
VIFileVersion "${VERSION4}"
VIAddVersionKey /LANG=1033 "ProductName" "Tickwright"
VIAddVersionKey /LANG=1033 "ProductVersion" "${VERSION}"
VIAddVersionKey /LANG=1033 "FileVersion" "${VERSION}"
VIAddVersionKey /LANG=1033 "FileDescription" "Tickwright ${VERSION} setup"
VIAddVersionKey /LANG=1033 "CompanyName" "The Tickwright developers"
VIAddVersionKey /LANG=1033 "LegalCopyright" "Copyright (c) 2026 the Tickwright developers, MIT licence"

;  Tickwright holds the named mutex "Tickwright.Running" while it runs (running_mark.cpp). Its files cannot be
; replaced or deleted then, so the installer and the uninstaller ask for it to be closed before they change anything;
; a silent run (/S) ends at once with exit status 2, leaving every file as it was.
!define RUNNING_MUTEX "Tickwright.Running"
!define SYNCHRONIZE 0x00100000

!macro CLOSE_TICKWRIGHT_FIRST un
Function ${un}closeTickwrightFirst
    check:
    System::Call 'kernel32::OpenMutexW(i ${SYNCHRONIZE}, i 0, w "${RUNNING_MUTEX}") p .r0'
    IntPtrCmp $0 0 notRunning
    System::Call 'kernel32::CloseHandle(p r0)'
    MessageBox MB_RETRYCANCEL|MB_ICONEXCLAMATION "Close Tickwright first" /SD IDCANCEL IDRETRY check
    SetErrorLevel 2
    Quit
    notRunning:
FunctionEnd
!macroend
!insertmacro CLOSE_TICKWRIGHT_FIRST ""
!insertmacro CLOSE_TICKWRIGHT_FIRST "un."

Function .onInit
    Call closeTickwrightFirst
FunctionEnd

Function un.onInit
    Call un.closeTickwrightFirst
FunctionEnd

Page directory
Page instfiles
UninstPage uninstConfirm
UninstPage instfiles

Section "Tickwright"
    ; The shortcut and the uninstaller's entry are the user's own, as the program is.
    SetShellVarContext current
    SetOutPath "$INSTDIR"
    !include "${FILES}"
    WriteUninstaller "$INSTDIR\Uninstall.exe"
    CreateShortcut "$SMPROGRAMS\Tickwright.lnk" "$INSTDIR\tickwright.exe" "" "$INSTDIR\tickwright.exe" 0
    WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayName" "Tickwright"
    WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
    WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\tickwright.exe,0"
    WriteRegStr HKCU "${UNINSTALL_KEY}" "Publisher" "The Tickwright developers"
    WriteRegStr HKCU "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
    WriteRegStr HKCU "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\Uninstall.exe"'
    WriteRegStr HKCU "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\Uninstall.exe" /S'
    WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoModify" 1
    WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoRepair" 1
SectionEnd

; Takes away exactly what the installer put there, and the folder once it is empty: a folder chosen by the user
; that holds other files keeps them. The settings (HKCU\Software\Tickwright) stay for a later install.
Section "Uninstall"
    SetShellVarContext current
    !include "${REMOVE}"
    Delete "$INSTDIR\Uninstall.exe"
    RMDir "$INSTDIR"
    Delete "$SMPROGRAMS\Tickwright.lnk"
    DeleteRegKey HKCU "${UNINSTALL_KEY}"
SectionEnd
