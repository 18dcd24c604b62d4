// Public face of the generic card: card dialog, controls, link picker and modal panel.
// It uses ../data and never the table, which opens it.
export { type CardProps, CardDialog } from "./card";
export {
  type ControlEnv,
  Controls,
  type Ctrl,
  type FileStorage,
  fromDateInput,
  toDateInput,
  type Values,
} from "./controls";
export { Modal, type ModalProps } from "./modal";
export { LinkPicker, type PickerProps, type SelectItem } from "./picker";
