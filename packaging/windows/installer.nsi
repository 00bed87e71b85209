; The Quarvel setup. makensis gets the version, the folder to pack (the installed program folder:
; every file in it is installed, quarvel-cli.exe among them when it is there), the list of that
; folder's files and folders that the uninstaller removes (scripts/windows writes both), and the
; output file:
;   makensis -DVERSION=1.0 -DSTAGE=DIR -DFILES=uninstall-files.nsh -DOUTFILE=setup.exe installer.nsi
;
; Two ways to install:
;   - for the current user (the default, and the only one without an administrator's rights):
;     %LOCALAPPDATA%\Programs\Quarvel, the user's Start menu, keys under HKCU;
;   - for every user of the machine, offered when the setup runs as an administrator: Program
;     Files, the common Start menu, keys under HKLM.
; Command line: /S silent, /ALLUSERS or /CURRENTUSER to choose the way without the page, /DESKTOP
; and /NODESKTOP, /EXPLORER and /NOEXPLORER, /SENDTO and /NOSENDTO to check or uncheck a
; component, /D=FOLDER (last) for another folder.
;
; The setup remembers: run over an install, it shows that install's components as they are, and
; a component unchecked then is removed. The choices are stored beside InstallDir under the
; install's key (1 installed, 0 not); of an install by a version that stored none, the setup reads
; what is there.
;
; uninstall.exe copies itself into the temporary folder and returns at once, leaving the copy to
; work; run in place (uninstall.exe /S _?=FOLDER, which NSIS reads to the end of the line, spaces
; and all) it returns its own result: 0 removed, 2 refused (Quarvel is open). In place it cannot
; remove its own file, nor therefore the folder: its caller does, once it has returned.
Unicode true
Target amd64-unicode
SetCompressor /SOLID lzma
; The setup runs with the rights it is started with: asInvoker, and no installer detection.
RequestExecutionLevel user
ManifestDPIAware true
ManifestSupportedOS all

!include "MUI2.nsh"
!include "x64.nsh"
!include "LogicLib.nsh"
!include "FileFunc.nsh"
!include "nsDialogs.nsh"
!include "WinMessages.nsh"
!include "Sections.nsh"

!define PRODUCT "Quarvel"
!define PUBLISHER "Los desarrolladores de Quarvel"
!define PRODUCT_KEY "Software\${PRODUCT}"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\${PRODUCT}"
; "Abrir con Quarvel" for every file, under Software\Classes of HKCU or HKLM.
!define EXPLORER_KEY "Software\Classes\*\shell\${PRODUCT}"
; Windows has no Send To folder for all users: with the all-users install, Active Setup runs
; "uninstall.exe /SENDTO" once for each user at logon, which puts the shortcut in that user's.
!define ACTIVE_SETUP_KEY "Software\Microsoft\Active Setup\Installed Components\${PRODUCT}"
!define PROFILE_LIST_KEY "Software\Microsoft\Windows NT\CurrentVersion\ProfileList"

Name "${PRODUCT} ${VERSION}"
OutFile "${OUTFILE}"

VIProductVersion "${VERSION}.0.0"
VIAddVersionKey /LANG=1034 "ProductName" "${PRODUCT}"
VIAddVersionKey /LANG=1034 "CompanyName" "${PUBLISHER}"
VIAddVersionKey /LANG=1034 "FileDescription" "Instalador de ${PRODUCT}"
VIAddVersionKey /LANG=1034 "FileVersion" "${VERSION}"
VIAddVersionKey /LANG=1034 "ProductVersion" "${VERSION}"
VIAddVersionKey /LANG=1034 "LegalCopyright" "${PUBLISHER}"

Var Mode      ; "all" or "user"
Var Admin     ; 1 when the setup runs with an administrator's rights (elevated)
Var GivenDir  ; the folder given with /D=, which no choice of mode replaces
Var ModeUserButton
Var ModeAllButton

; A file that cannot be written (another program holds it): the box's buttons are the system's,
; in its language, so the text names none of them; and no file of the program may be skipped.
AllowSkipFiles off
!define FILE_ERROR "No se puede escribir este archivo:$\r$\n$\r$\n$0$\r$\n$\r$\nPuede que otro programa lo tenga abierto. Ciérrelo y vuelva a intentarlo."
FileErrorText "${FILE_ERROR}" "${FILE_ERROR}"

!define MUI_ICON "${STAGE}\quarvel.ico"
!define MUI_UNICON "${STAGE}\quarvel.ico"
!define MUI_ABORTWARNING
!define MUI_COMPONENTSPAGE_NODESC

!insertmacro MUI_PAGE_WELCOME
Page custom ModePage ModePageLeave
!insertmacro MUI_PAGE_COMPONENTS
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
; The program is started from the finish page only when the setup runs with the user's own
; rights: started by an elevated setup it would be elevated too (Explorer could not drop files on
; it, and its records would go to the administrator's profile).
!define MUI_FINISHPAGE_RUN
!define MUI_FINISHPAGE_RUN_TEXT "Abrir ${PRODUCT}"
!define MUI_FINISHPAGE_RUN_FUNCTION StartQuarvel
!define MUI_PAGE_CUSTOMFUNCTION_SHOW FinishPageShow
!insertmacro MUI_PAGE_FINISH

!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES

!insertmacro MUI_LANGUAGE "Spanish"

; $R0 := the name of a running program of Quarvel's (quarvel.exe, quarvel-cli.exe), or "" when
; none runs: on the whole machine for the all-users install, in this logon session for the
; current user's (another user's Quarvel there is that user's own install). A Toolhelp snapshot
; of the processes; PROCESSENTRY32W on x64 has 44 bytes of fields (eleven DWORDs' worth, the
; process identifier the third, the heap identifier 8 bytes) before szExeFile[260], and 568
; bytes in all.
!macro RUNNING_QUARVEL un
Function ${un}RunningQuarvel
  Push $0
  Push $1
  Push $2
  Push $3
  Push $4
  Push $5
  StrCpy $R0 ""
  System::Call 'kernel32::GetCurrentProcessId() i .r4'
  System::Call 'kernel32::ProcessIdToSessionId(i r4, *i .r5)'
  System::Call 'kernel32::CreateToolhelp32Snapshot(i 2, i 0) p .r0'  ; TH32CS_SNAPPROCESS
  ${If} $0 P<> -1
    System::Alloc 568
    Pop $1
    System::Call '*$1(i 568)'
    System::Call 'kernel32::Process32FirstW(p r0, p r1) i .r2'
    ${DoWhile} $2 <> 0
      System::Call '*$1(i, i, i .r4, i, i, i, i, i, i, i, i, &w260 .r3)'
      ${If} $3 == "quarvel.exe"  ; == compares without case
      ${OrIf} $3 == "quarvel-cli.exe"
        ${If} $Mode == "all"
          StrCpy $R0 $3
          ${Break}
        ${EndIf}
        ; A process that has ended since the snapshot has no session: it is passed over.
        System::Call 'kernel32::ProcessIdToSessionId(i r4, *i .r2) i .r4'
        ${If} $4 <> 0
        ${AndIf} $2 = $5
          StrCpy $R0 $3
          ${Break}
        ${EndIf}
      ${EndIf}
      System::Call 'kernel32::Process32NextW(p r0, p r1) i .r2'
    ${Loop}
    System::Free $1
    System::Call 'kernel32::CloseHandle(p r0)'
  ${EndIf}
  Pop $5
  Pop $4
  Pop $3
  Pop $2
  Pop $1
  Pop $0
FunctionEnd

; Waits for every copy of Quarvel to be closed (Retry), or quits (Cancel; a silent setup quits at
; once, with exit code 2). A running copy may be rewriting a file, and it holds the files that
; are to be replaced or removed. The box's buttons are the system's, in its language: the text
; names none of them.
Function ${un}WaitForQuarvelClosed
  ${Do}
    Call ${un}RunningQuarvel
    ${If} $R0 == ""
      ${Break}
    ${EndIf}
    MessageBox MB_RETRYCANCEL|MB_ICONEXCLAMATION \
      "${PRODUCT} está abierto ($R0). Ciérrelo y vuelva a intentarlo; si está trabajando en un archivo, espere a que termine." \
      /SD IDCANCEL IDRETRY retry
    SetErrorLevel 2
    Quit
    retry:
  ${Loop}
FunctionEnd

Function ${un}ReadAdmin
  UserInfo::GetAccountType
  Pop $0
  StrCpy $Admin 0
  ${If} $0 == "Admin"
    StrCpy $Admin 1
  ${EndIf}
FunctionEnd

; Removes Quarvel from "Enviar a": this user's; with the all-users install every profile's, and
; none for later logons (Active Setup).
Function ${un}RemoveSendTo
  Push $0
  Push $1
  Push $2
  ${If} $Mode == "all"
    DeleteRegKey HKLM "${ACTIVE_SETUP_KEY}"
    StrCpy $0 0
    ${Do}
      EnumRegKey $1 HKLM "${PROFILE_LIST_KEY}" $0
      ${If} $1 == ""
        ${Break}
      ${EndIf}
      ReadRegStr $2 HKLM "${PROFILE_LIST_KEY}\$1" "ProfileImagePath"
      ${If} $2 != ""
        ExpandEnvStrings $2 $2
        Delete "$2\AppData\Roaming\Microsoft\Windows\SendTo\${PRODUCT}.lnk"
      ${EndIf}
      IntOp $0 $0 + 1
    ${Loop}
  ${EndIf}
  SetShellVarContext current
  Delete "$SENDTO\${PRODUCT}.lnk"
  ${If} $Mode == "all"
    SetShellVarContext all
  ${EndIf}
  Pop $2
  Pop $1
  Pop $0
FunctionEnd
!macroend
!insertmacro RUNNING_QUARVEL ""
!insertmacro RUNNING_QUARVEL "un."

; The way to install, $0 ("all" or "user"): the shell folders and SHCTX follow it, and the
; folder is the one of an earlier install that way, or the way's own.
Function SelectMode
  StrCpy $Mode $0
  ${If} $Mode == "all"
    SetShellVarContext all
  ${Else}
    SetShellVarContext current
  ${EndIf}
  ${If} $GivenDir != ""
    StrCpy $INSTDIR $GivenDir
    Return
  ${EndIf}
  ReadRegStr $9 SHCTX "${PRODUCT_KEY}" "InstallDir"
  ${If} $9 != ""
    StrCpy $INSTDIR $9
  ${ElseIf} $Mode == "all"
    StrCpy $INSTDIR "$PROGRAMFILES64\${PRODUCT}"
  ${Else}
    ; With SetShellVarContext current, the user's own local data folder.
    StrCpy $INSTDIR "$LOCALAPPDATA\Programs\${PRODUCT}"
  ${EndIf}
FunctionEnd

Section "${PRODUCT}" SecProgram
  SectionIn RO
  ; Quarvel may have been started while the pages were shown.
  Call WaitForQuarvelClosed
  SetOutPath "$INSTDIR"
  File /r "${STAGE}\*.*"
  WriteUninstaller "$INSTDIR\uninstall.exe"

  CreateShortcut "$SMPROGRAMS\${PRODUCT}.lnk" "$INSTDIR\quarvel.exe" "" "$INSTDIR\quarvel.exe" 0

  WriteRegStr SHCTX "${PRODUCT_KEY}" "InstallDir" "$INSTDIR"
  ; What "Aplicaciones" (and "Programas y características") show.
  WriteRegStr SHCTX "${UNINSTALL_KEY}" "DisplayName" "${PRODUCT}"
  WriteRegStr SHCTX "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr SHCTX "${UNINSTALL_KEY}" "Publisher" "${PUBLISHER}"
  WriteRegStr SHCTX "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\quarvel.exe,0"
  WriteRegStr SHCTX "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr SHCTX "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  WriteRegStr SHCTX "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
  WriteRegDWORD SHCTX "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD SHCTX "${UNINSTALL_KEY}" "NoRepair" 1
  ; In KiB.
  ${GetSize} "$INSTDIR" "/S=0K" $0 $1 $2
  IntFmt $0 "0x%08X" $0
  WriteRegDWORD SHCTX "${UNINSTALL_KEY}" "EstimatedSize" $0
SectionEnd

Section /o "Acceso directo en el escritorio" SecDesktop
  CreateShortcut "$DESKTOP\${PRODUCT}.lnk" "$INSTDIR\quarvel.exe" "" "$INSTDIR\quarvel.exe" 0
SectionEnd

Section "«Abrir con ${PRODUCT}» en el menú de los archivos" SecExplorer
  WriteRegStr SHCTX "${EXPLORER_KEY}" "" "Abrir con ${PRODUCT}"
  WriteRegStr SHCTX "${EXPLORER_KEY}" "Icon" "$INSTDIR\quarvel.exe,0"
  WriteRegStr SHCTX "${EXPLORER_KEY}\command" "" '"$INSTDIR\quarvel.exe" "%1"'
SectionEnd

Section "${PRODUCT} en «Enviar a»" SecSendTo
  ${If} $Mode == "all"
    WriteRegStr HKLM "${ACTIVE_SETUP_KEY}" "" "${PRODUCT} en «Enviar a»"
    WriteRegStr HKLM "${ACTIVE_SETUP_KEY}" "StubPath" '"$INSTDIR\uninstall.exe" /SENDTO _?=$INSTDIR'
    WriteRegStr HKLM "${ACTIVE_SETUP_KEY}" "Version" "${VERSION},0,0"
    WriteRegDWORD HKLM "${ACTIVE_SETUP_KEY}" "IsInstalled" 1
  ${EndIf}
  ; The installing user's own, now.
  SetShellVarContext current
  CreateShortcut "$SENDTO\${PRODUCT}.lnk" "$INSTDIR\quarvel.exe" "" "$INSTDIR\quarvel.exe" 0
  StrCpy $0 $Mode
  Call SelectMode
SectionEnd

; STORE_CHOICE SECTION NAME: whether SECTION is installed, as NAME under the install's key.
!macro STORE_CHOICE SECTION NAME
  ${If} ${SectionIsSelected} ${SECTION}
    WriteRegDWORD SHCTX "${PRODUCT_KEY}" "${NAME}" 1
  ${Else}
    WriteRegDWORD SHCTX "${PRODUCT_KEY}" "${NAME}" 0
  ${EndIf}
!macroend

; Last: a component unchecked over an install is removed (when it was not there, nothing
; happens), and the choices are stored for the next run.
Section "-Choices"
  ${IfNot} ${SectionIsSelected} ${SecDesktop}
    Delete "$DESKTOP\${PRODUCT}.lnk"
  ${EndIf}
  ${IfNot} ${SectionIsSelected} ${SecExplorer}
    DeleteRegKey SHCTX "${EXPLORER_KEY}"
  ${EndIf}
  ${IfNot} ${SectionIsSelected} ${SecSendTo}
    Call RemoveSendTo
  ${EndIf}
  !insertmacro STORE_CHOICE ${SecDesktop} "Desktop"
  !insertmacro STORE_CHOICE ${SecExplorer} "Explorer"
  !insertmacro STORE_CHOICE ${SecSendTo} "SendTo"
SectionEnd

; $1 := 1 when the component is there, for an install that stored no choices; with the shell
; folders and SHCTX of the way it was installed.
Function FoundDesktop
  StrCpy $1 0
  ${If} ${FileExists} "$DESKTOP\${PRODUCT}.lnk"
    StrCpy $1 1
  ${EndIf}
FunctionEnd

Function FoundExplorer
  ReadRegStr $1 SHCTX "${EXPLORER_KEY}" ""
  ${If} $1 != ""
    StrCpy $1 1
  ${Else}
    StrCpy $1 0
  ${EndIf}
FunctionEnd

Function FoundSendTo
  StrCpy $1 0
  ${If} $Mode == "all"
    ReadRegStr $1 HKLM "${ACTIVE_SETUP_KEY}" "StubPath"
    ${If} $1 != ""
      StrCpy $1 1
    ${Else}
      StrCpy $1 0
    ${EndIf}
  ${ElseIf} ${FileExists} "$SENDTO\${PRODUCT}.lnk"
    StrCpy $1 1
  ${EndIf}
FunctionEnd

; PRESET_COMPONENT SECTION NAME DEFAULT: SECTION checked as the install in the chosen way has it
; (its stored choice NAME, else what is there), or as DEFAULT (1 or 0) with no install; then as
; the command line's /NAME or /NONAME says.
!macro PRESET_COMPONENT SECTION NAME DEFAULT
  StrCpy $1 ${DEFAULT}
  ${If} $0 != ""
    ClearErrors
    ReadRegDWORD $1 SHCTX "${PRODUCT_KEY}" "${NAME}"
    ${If} ${Errors}
      Call Found${NAME}
    ${EndIf}
  ${EndIf}
  ClearErrors
  ${GetOptions} $2 "/${NAME}" $3
  ${IfNot} ${Errors}
    StrCpy $1 1
  ${EndIf}
  ClearErrors
  ${GetOptions} $2 "/NO${NAME}" $3
  ${IfNot} ${Errors}
    StrCpy $1 0
  ${EndIf}
  ${If} $1 = 1
    !insertmacro SelectSection ${SECTION}
  ${Else}
    !insertmacro UnselectSection ${SECTION}
  ${EndIf}
!macroend

; The components page as the chosen way ($Mode) finds them.
Function PresetComponents
  ReadRegStr $0 SHCTX "${PRODUCT_KEY}" "InstallDir"
  ${GetParameters} $2
  !insertmacro PRESET_COMPONENT ${SecDesktop} "Desktop" 0
  !insertmacro PRESET_COMPONENT ${SecExplorer} "Explorer" 1
  !insertmacro PRESET_COMPONENT ${SecSendTo} "SendTo" 1
FunctionEnd

Function .onInit
  ${IfNot} ${RunningX64}
    MessageBox MB_ICONSTOP "${PRODUCT} necesita Windows de 64 bits." /SD IDOK
    Abort
  ${EndIf}
  SetRegView 64
  StrCpy $GivenDir $INSTDIR
  Call ReadAdmin
  ${GetParameters} $1

  ; The way: as the command line says; else, for an administrator, that of an earlier install
  ; for all users when there is one and none for this user; else for this user.
  StrCpy $0 "user"
  ${If} $Admin == 1
    ReadRegStr $2 HKLM "${PRODUCT_KEY}" "InstallDir"
    ReadRegStr $3 HKCU "${PRODUCT_KEY}" "InstallDir"
    ${If} $2 != ""
    ${AndIf} $3 == ""
      StrCpy $0 "all"
    ${EndIf}
  ${EndIf}
  ClearErrors
  ${GetOptions} $1 "/CURRENTUSER" $2
  ${IfNot} ${Errors}
    StrCpy $0 "user"
  ${EndIf}
  ClearErrors
  ${GetOptions} $1 "/ALLUSERS" $2
  ${IfNot} ${Errors}
    ${If} $Admin != 1
      MessageBox MB_ICONSTOP \
        "Para instalar ${PRODUCT} para todos los usuarios, ejecute el instalador como administrador." \
        /SD IDOK
      Abort
    ${EndIf}
    StrCpy $0 "all"
  ${EndIf}
  Call SelectMode
  Call PresetComponents

  Call WaitForQuarvelClosed
FunctionEnd

; Shown to an administrator only: anyone else installs for themselves.
Function ModePage
  ${If} $Admin != 1
    Abort
  ${EndIf}
  !insertmacro MUI_HEADER_TEXT "Tipo de instalación" "Elija para quién se instala ${PRODUCT}."
  nsDialogs::Create 1018
  Pop $0
  ${NSD_CreateRadioButton} 0 10u 100% 12u "Solo para mí"
  Pop $ModeUserButton
  ${NSD_CreateLabel} 12u 24u -12u 20u \
    "En la carpeta de programas de su usuario, con su menú Inicio. No necesita permisos de administrador."
  Pop $0
  ${NSD_CreateRadioButton} 0 54u 100% 12u "Para todos los usuarios de este equipo"
  Pop $ModeAllButton
  ${NSD_CreateLabel} 12u 68u -12u 20u \
    "En Archivos de programa, con el menú Inicio de todos los usuarios."
  Pop $0
  ${If} $Mode == "all"
    ${NSD_Check} $ModeAllButton
  ${Else}
    ${NSD_Check} $ModeUserButton
  ${EndIf}
  nsDialogs::Show
FunctionEnd

Function ModePageLeave
  ${NSD_GetState} $ModeAllButton $0
  ${If} $0 == ${BST_CHECKED}
    StrCpy $0 "all"
  ${Else}
    StrCpy $0 "user"
  ${EndIf}
  StrCpy $1 $Mode
  Call SelectMode
  ; Another way is another install, with components of its own.
  ${If} $Mode != $1
    Call PresetComponents
  ${EndIf}
FunctionEnd

Function FinishPageShow
  ${If} $Admin == 1
    SendMessage $mui.FinishPage.Run ${BM_SETCHECK} ${BST_UNCHECKED} 0
    ShowWindow $mui.FinishPage.Run ${SW_HIDE}
  ${EndIf}
FunctionEnd

Function StartQuarvel
  ${If} $Admin != 1
    Exec '"$INSTDIR\quarvel.exe"'
  ${EndIf}
FunctionEnd

Function un.onInit
  SetRegView 64
  ${GetParameters} $1
  ; Active Setup's call at a user's logon (all-users install): that user's Send To entry.
  ClearErrors
  ${GetOptions} $1 "/SENDTO" $2
  ${IfNot} ${Errors}
    SetShellVarContext current
    CreateShortcut "$SENDTO\${PRODUCT}.lnk" "$INSTDIR\quarvel.exe" "" "$INSTDIR\quarvel.exe" 0
    ; Quit from un.onInit would report an abort (2).
    SetErrorLevel 0
    Quit
  ${EndIf}

  ; The way it was installed: for all users when HKLM names this folder.
  Call un.ReadAdmin
  StrCpy $Mode "user"
  ReadRegStr $2 HKLM "${PRODUCT_KEY}" "InstallDir"
  ${If} $2 == $INSTDIR
    StrCpy $Mode "all"
  ${EndIf}
  ${If} $Mode == "all"
    ${If} $Admin != 1
      ; Removing it for every user needs an administrator: ask for one (UAC) and leave.
      ${If} ${Silent}
        ExecShell "runas" "$INSTDIR\uninstall.exe" "/S"
      ${Else}
        ExecShell "runas" "$INSTDIR\uninstall.exe"
      ${EndIf}
      Quit
    ${EndIf}
    SetShellVarContext all
  ${Else}
    SetShellVarContext current
  ${EndIf}
  Call un.WaitForQuarvelClosed
FunctionEnd

Section "Uninstall"
  Call un.WaitForQuarvelClosed
  DeleteRegKey SHCTX "${UNINSTALL_KEY}"
  DeleteRegKey SHCTX "${PRODUCT_KEY}"
  Delete "$SMPROGRAMS\${PRODUCT}.lnk"
  Delete "$DESKTOP\${PRODUCT}.lnk"
  DeleteRegKey SHCTX "${EXPLORER_KEY}"
  Call un.RemoveSendTo

  ; Exactly what the setup installed. What else is in the folder stays, and so does the folder
  ; then; the records of unfinished work, in the user's data folder, are never touched.
  !include "${FILES}"
  ; The uninstaller itself and the folder last: a run that has removed them has done the rest.
  ; Run in place (_?=), it cannot delete its own file, which NSIS holds open while it runs: both
  ; stay, for its caller to remove once it has returned.
  Delete "$INSTDIR\uninstall.exe"
  RMDir "$INSTDIR"
SectionEnd
