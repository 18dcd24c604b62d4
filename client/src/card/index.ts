// The public face of the generic card: the card dialog of one row, its controls, the link picker
// and the modal panel they are built on. It uses ../data and never the table, which opens it.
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
